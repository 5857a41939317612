// Fuzz target: the strict base64 decoder against a reference encoder and OpenSSL's.
//
// The input is used twice. As bytes: its reference encoding (checked against
// EVP_EncodeBlock) must decode back to exactly those bytes followed by the asked-for
// zero padding. As text: the decoder must accept it exactly when it is the one
// canonical encoding of some bytes, that is, when re-encoding what a lenient reference
// reads from it gives the same text back; an accepted text holds only alphabet
// characters with at most two "=" at its very end, and decodes to those bytes.
#include "catalog_signing.h"
#include "base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

std::string referenceEncode(std::string_view bytes)
{
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t bits = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                   static_cast<std::uint8_t>(bytes[i + 1]) << 8 | static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            text += alphabet[bits >> shift & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest != 0) {
        std::uint32_t bits = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            bits |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        text += alphabet[bits >> 18 & 0x3F];
        text += alphabet[bits >> 12 & 0x3F];
        text += rest == 2 ? alphabet[bits >> 6 & 0x3F] : '=';
        text += '=';
    }
    return text;
}

// What a forgiving reader takes from `text`: the bytes its alphabet characters stand
// for, with any "=" ending the data. Nothing when a character is outside the alphabet
// or "=" is followed by something else. Canonical text is exactly the text this reads
// and referenceEncode writes back unchanged.
bool lenientDecode(std::string_view text, std::string& bytes)
{
    std::uint32_t bits = 0;
    int count = 0;
    bool filled = false;
    for (const char c : text) {
        if (c == '=') {
            filled = true;
            continue;
        }
        const auto at = alphabet.find(c);
        if (at == std::string_view::npos || filled)
            return false;
        bits = bits << 6 | static_cast<std::uint32_t>(at);
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8 & 0xFF);
            bytes += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2)
        bytes += static_cast<char>(bits >> 4);
    if (count == 3) {
        bytes += static_cast<char>(bits >> 10);
        bytes += static_cast<char>(bits >> 2 & 0xFF);
    }
    return true;
}

// `decoded` must be `bytes` followed by `padding` zero bytes.
bool holds(const std::vector<char>& decoded, std::string_view bytes, std::size_t padding)
{
    if (decoded.size() != bytes.size() + padding)
        return false;
    if (std::string_view(decoded.data(), bytes.size()) != bytes)
        return false;
    for (std::size_t i = bytes.size(); i < decoded.size(); ++i)
        if (decoded[i] != 0)
            return false;
    return true;
}

void checkRoundTrip(std::string_view bytes, std::size_t padding)
{
    const std::string text = referenceEncode(bytes);
    if (text != toBase64(bytes))
        broken("the reference encoder and EVP_EncodeBlock disagree");
    const auto decoded = decodeBase64(text, padding);
    if (!decoded)
        broken("a canonical encoding was refused");
    if (!holds(*decoded, bytes, padding))
        broken("decoding an encoding did not give back the bytes and the zero padding");
}

void checkAsText(std::string_view text, std::size_t padding)
{
    const auto decoded = decodeBase64(text, padding);
    std::string read;
    const bool canonical = lenientDecode(text, read) && referenceEncode(read) == text;
    if (decoded.has_value() != canonical)
        broken(canonical ? "a canonical text was refused" : "a text that is not canonical base64 was accepted");
    if (!decoded)
        return;
    const auto fill = text.find('=');
    if (text.find_first_not_of(alphabet) < (fill == std::string_view::npos ? text.size() : fill) ||
        (fill != std::string_view::npos && (text.size() - fill > 2 || text.find_first_not_of('=', fill) != std::string_view::npos)))
        broken("an accepted text holds a character outside the alphabet or a misplaced \"=\"");
    if (!holds(*decoded, read, padding))
        broken("an accepted text did not decode to its bytes and the zero padding");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // 0 (the default), the parser's 64 and odd sizes in between and beyond.
    const std::size_t padding = size == 0 ? 0 : static_cast<std::uint8_t>(data[0]) % 80;
    checkRoundTrip(input, padding);
    checkAsText(input, padding);
    return 0;
}
