// Catalog payload: the schema and limits of the verified payload, and catalogComponents.
#include "catalog_payload.h"

#include <bit>
#include <cstdint>
#include <cstring>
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

// Byte-wise tests on eight bytes at once: each returns 0x80 in every byte of `word`
// that passes, and 0 elsewhere. The compare is exact (no carry crosses a byte). Words
// are loaded little-endian: the first byte of the text is the lowest byte.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t highBits = 0x8080808080808080;
constexpr std::uint64_t lowSeven = 0x7F7F7F7F7F7F7F7F;

std::uint64_t bytesEqual(std::uint64_t word, unsigned char value)
{
    const std::uint64_t diff = word ^ (0x0101010101010101 * value);
    return ~(((diff & lowSeven) + lowSeven) | diff) & highBits;
}

// Per byte, the UTF-16 code units the byte adds: 1 for a lead byte, 2 for the lead of a
// four-byte sequence (0xF0 and above), 0 for a continuation byte (10xxxxxx). Only bytes
// flagged in `present` count.
std::uint64_t unitsPerByte(std::uint64_t word, std::uint64_t present)
{
    const std::uint64_t continuation = word & ~(word << 1) & highBits;
    const std::uint64_t fourByteLead = word & word << 1 & word << 2 & word << 3 & highBits;
    return (((~continuation & present) >> 7) + ((fourByteLead & present) >> 7));
}

std::size_t sumOfBytes(std::uint64_t lanes)
{
    const std::uint64_t pairs = (lanes & 0x00FF00FF00FF00FF) + (lanes >> 8 & 0x00FF00FF00FF00FF);
    return static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
}

// A name becomes part of a bundle path, so it must not be able to leave its folder or
// name another one: no "/", no "\", no "..". Its length counts UTF-16 code units: the
// parser has already refused text that is not valid UTF-8, so every character has one
// lead byte, and a four-byte lead stands for a character above U+FFFF, two units.
// A character takes at most three bytes per unit, so more than 450 bytes are always
// too long; the rest is settled in one pass over the bytes, eight at a time.
bool isValidComponentName(std::string_view name)
{
    if (name.empty() || name.size() > 3 * maxComponentNameLength)
        return false;
    std::uint64_t found = 0;     // 0x80 in a byte: "/", "\\" or the first of ".."
    std::uint64_t lanes = 0;     // per-byte unit counts, at most 2 * 57 per lane
    std::uint64_t dotBefore = 0; // 0x80 when the byte before this word was "."
    const auto scan = [&](std::uint64_t word, std::uint64_t present) {
        const std::uint64_t dots = bytesEqual(word, '.') & present;
        found |= bytesEqual(word, '/') | bytesEqual(word, '\\') | (dots & dots >> 8) | (dots & dotBefore);
        dotBefore = dots >> 56;
        lanes += unitsPerByte(word, present);
    };
    const std::size_t whole = name.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + at, 8);
        scan(word, highBits);
    }
    if (const std::size_t rest = name.size() - whole; rest != 0) {
        // The last bytes, in the low end of a word whose zero fill matches none of the
        // tested bytes: cut from the text's last eight bytes when it has that many,
        // else gathered one by one (a short copy into the word would stall its load).
        std::uint64_t word = 0;
        if (whole != 0) {
            std::memcpy(&word, name.data() + name.size() - 8, 8);
            word >>= 8 * (8 - rest);
        } else {
            for (std::size_t at = rest; at-- > 0;)
                word = word << 8 | static_cast<unsigned char>(name[at]);
        }
        scan(word, highBits >> (8 * (8 - rest)));
    }
    if (found != 0)
        return false;
    const std::size_t units = sumOfBytes(lanes);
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
