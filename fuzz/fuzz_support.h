// What the catalog fuzz targets share: a scratch catalog file, the descriptor probe and the checks of an outcome.
#pragma once

#include "catalog_payload.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Prints `what` and aborts, so libFuzzer keeps the input that broke an invariant.
[[noreturn]] void invariantBroken(const char* what);

// A file path in a private folder under $TMPDIR (or /tmp), made on first use and
// removed when the process exits. Each fuzzing process has its own.
const std::string& scratchCatalogPath();

// Replaces the scratch file's contents with `bytes`: a fresh regular file each run.
void writeScratchCatalog(std::string_view bytes);

// The lowest descriptor number free now: the one the catalog's open would take, so a
// descriptor left open by a load shows as a change of this number.
int lowestFreeDescriptor();

// The UTF-16 code units `utf8` stands for, counted by decoding it; -1 when it is not
// valid UTF-8.
long utf16Units(std::string_view utf8);

// Aborts unless `map` could come from a catalog that passed every test: at most 200
// products, every id valid UTF-8, every name valid UTF-8 of 1 to 150 UTF-16 units
// without "/", "\" or "..".
void checkInstalledMap(const ComponentMap& map);

// The payload rules written out plainly over the parser's DOM, the name rules over
// utf16Units: the failure text takeCatalogPayload must give for `bytes` (empty when
// they pass), and in `map` the map it must then install. `bytes` must be followed by
// simdjson::SIMDJSON_PADDING readable bytes.
std::string referencePayloadVerdict(const char* bytes, std::size_t length, ComponentMap& map);

// Aborts unless `text` is one of `allowed`.
void checkFailureText(std::string_view text, std::initializer_list<std::string_view> allowed);

// A map no valid catalog can make (a name holding ".."), put in place before each load
// so a failed load can be seen to leave catalogComponents alone.
const ComponentMap& sentinelMap();

// The whole outcome of loading one catalog: the load runs, then its failure text, the
// component map and the descriptors are checked. Returns the failure text, empty on
// success.
std::string loadScratchCatalogChecked();
