// Catalog payload: the schema and limits of the verified payload, and catalogComponents.
#include "catalog_payload.h"

#include <cstdint>
#include <new>
#include <simdjson.h>
#include <stdexcept>
#include <string_view>

ComponentMap catalogComponents;

namespace {

constexpr std::size_t maxCatalogProducts = 200;
constexpr std::size_t maxComponentNameLength = 150; // UTF-16 code units

[[noreturn]] void unsupported()
{
    throw std::runtime_error("Unsupported software catalog");
}

// A name becomes part of a bundle path, so it must not be able to leave its folder or
// name another one: no "/", no "\", no "..". Its length counts UTF-16 code units: the
// parser has already refused text that is not valid UTF-8, so every character has one
// lead byte, and a four-byte lead stands for a character above U+FFFF, two units. One
// pass over the bytes settles every test.
bool isValidComponentName(std::string_view name)
{
    std::size_t units = 0;
    char previous = 0;
    for (const char c : name) {
        if (c == '/' || c == '\\' || (c == '.' && previous == '.'))
            return false;
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
        previous = c;
    }
    return units >= 1 && units <= maxComponentNameLength;
}

std::vector<std::string> componentNames(simdjson::dom::array components)
{
    std::vector<std::string> names;
    names.reserve(components.size());
    for (const simdjson::dom::element element : components) {
        std::string_view name;
        if (element.get(name) != simdjson::SUCCESS || !isValidComponentName(name))
            throw std::runtime_error("Invalid software component name");
        names.emplace_back(name);
    }
    return names;
}

} // namespace

void takeCatalogPayload(simdjson::dom::parser& parser, const char* bytes, std::size_t length)
{
    simdjson::dom::object catalog;
    const auto parsed = parser.parse(bytes, length, false).get(catalog);
    // The parser reports exhausted memory as a code; it travels as the library's own failure.
    if (parsed == simdjson::MEMALLOC)
        throw std::bad_alloc();
    if (parsed != simdjson::SUCCESS)
        unsupported();
    // Only an integer 1: a fraction, an exponent or true is not taken as the version.
    std::int64_t schemaVersion = 0;
    if (catalog["schemaVersion"].get(schemaVersion) != simdjson::SUCCESS || schemaVersion != 1)
        unsupported();
    simdjson::dom::array products;
    if (catalog["products"].get(products) != simdjson::SUCCESS)
        unsupported();
    // Counted before any entry is looked at, so an oversized catalog is refused whole.
    if (products.size() > maxCatalogProducts)
        unsupported();

    // Private until every entry has passed: a catalog is taken whole or not at all.
    ComponentMap components;
    for (const simdjson::dom::element entry : products) {
        simdjson::dom::object product;
        std::string_view id;
        simdjson::dom::array names;
        if (entry.get(product) != simdjson::SUCCESS || product["id"].get(id) != simdjson::SUCCESS ||
            product["components"].get(names) != simdjson::SUCCESS)
            throw std::runtime_error("Invalid software definition");
        // A later entry with the same id replaces the earlier one.
        components.insert_or_assign(std::string(id), componentNames(names));
    }
    catalogComponents = std::move(components);
}
