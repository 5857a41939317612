// Catalog payload: the schema and limits of the verified payload, and catalogComponents.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Product id to that product's component names, both as UTF-8 text, names in catalog
// order. UTF-8 is a one-to-one form of the UTF-16 code units the catalog's texts stand
// for, so byte equality here is code-unit equality there.
using ComponentMap = std::map<std::string, std::vector<std::string>>;

// Set once, when the whole verified catalog has passed its tests; empty before.
extern ComponentMap catalogComponents;

namespace simdjson::dom {
class parser;
}

// Checks the verified payload bytes against the schema and limits and, only when all
// of it passes, replaces catalogComponents. `bytes` must be followed by at least
// simdjson::SIMDJSON_PADDING readable bytes. `parser` is the caller's, so its buffers
// are reused; any document it held before is gone. Throws std::runtime_error.
void takeCatalogPayload(simdjson::dom::parser& parser, const char* bytes, std::size_t length);
