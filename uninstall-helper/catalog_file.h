// loadCatalog: reading the signed software catalog file, its envelope and its signature.
#pragma once

// Reads, verifies and takes over the catalog at `path`: when it returns,
// catalogComponents holds the verified map and the file is closed again. Throws
// std::runtime_error with the failure's text; the file is then closed as well.
void loadCatalog(const char* path);
