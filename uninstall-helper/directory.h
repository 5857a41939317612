// directory: opening an absolute folder path from the root without following any link.
#pragma once

#include <string>

// Returns a descriptor of the folder `path` names (the caller holds it in an FD), or
// throws std::runtime_error; on failure no descriptor it opened is left open.
int directory(const std::string& path);
