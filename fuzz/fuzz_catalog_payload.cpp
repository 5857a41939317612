// Fuzz target: arbitrary bytes as a verified payload, handed straight to takeCatalogPayload.
//
// The cheap road to the schema and limit checks: no envelope, no signature, tens of
// thousands of runs a second. The bytes sit in a heap block of exactly their length
// plus the parser's padding, so a read past that promise lands in AddressSanitizer's
// red zone. A failure must carry one of the payload's three texts and leave
// catalogComponents alone; a success must install a map a valid catalog could make.
// Both must agree with the payload rules written out plainly over the parser's DOM, so
// a valid catalog that is refused shows up as well as a bad one that is taken.
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <simdjson.h>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = std::make_unique<char[]>(size + simdjson::SIMDJSON_PADDING);
    if (size != 0)
        std::memcpy(bytes.get(), data, size);

    catalogComponents = sentinelMap();
    std::string failure;
    try {
        simdjson::dom::parser parser;
        takeCatalogPayload(parser, bytes.get(), size);
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    ComponentMap expected;
    if (failure != referencePayloadVerdict(bytes.get(), size, expected))
        invariantBroken("takeCatalogPayload and the reference disagree on the verdict");
    if (failure.empty() && catalogComponents != expected)
        invariantBroken("takeCatalogPayload installed another map than the reference");
    if (failure.empty()) {
        checkInstalledMap(catalogComponents);
    } else {
        checkFailureText(failure,
                         {"Unsupported software catalog", "Invalid software definition", "Invalid software component name"});
        if (catalogComponents != sentinelMap())
            invariantBroken("a refused payload changed catalogComponents");
    }
    return 0;
}
