// Fuzz target: arbitrary bytes as the payload of an envelope signed at fuzz time, loaded by loadCatalog.
//
// Mutating a signed catalog file almost always breaks its signature, so the file
// target rarely gets past the verifier. Here the fuzzer's bytes are the payload: they
// are signed with the fuzz key's private half (RSASSA-PKCS1-v1_5 SHA-256, about a
// millisecond for 3072 bits), wrapped in a valid envelope, written as the catalog file
// and loaded end to end. So every input reaches the payload checks through the real
// base64 decoding, verification and hand-over, and the load must then agree exactly
// with takeCatalogPayload on the same bytes: the bytes verified are the bytes parsed.
#include "catalog_signing.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <simdjson.h>
#include <stdexcept>

namespace {

// takeCatalogPayload's own verdict on the bytes, and the map it installs.
std::string directVerdict(std::string_view payload, ComponentMap& installed)
{
    const auto bytes = std::make_unique<char[]>(payload.size() + simdjson::SIMDJSON_PADDING);
    if (!payload.empty())
        std::memcpy(bytes.get(), payload.data(), payload.size());
    catalogComponents = sentinelMap();
    std::string failure;
    try {
        simdjson::dom::parser parser;
        takeCatalogPayload(parser, bytes.get(), payload.size());
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    installed = catalogComponents;
    return failure;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    writeScratchCatalog(signedCatalog(payload));
    const std::string failure = loadScratchCatalogChecked();
    const ComponentMap loaded = catalogComponents;

    ComponentMap direct;
    const std::string directFailure = directVerdict(payload, direct);
    if (failure != directFailure)
        invariantBroken("the signed load and takeCatalogPayload disagree on the payload");
    if (failure.empty() && loaded != direct)
        invariantBroken("the signed load installed another map than takeCatalogPayload");
    return 0;
}
