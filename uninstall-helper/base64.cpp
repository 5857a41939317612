// Strict base64 decoding: the standard alphabet with "=" fill, nothing skipped or guessed.
#include "base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeAlphabetValues()
{
    std::array<std::uint8_t, 256> values{};
    values.fill(notInAlphabet);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}

constexpr auto alphabetValues = makeAlphabetValues();

std::uint8_t valueOf(char c)
{
    return alphabetValues[static_cast<unsigned char>(c)];
}

} // namespace

std::optional<std::vector<char>> decodeBase64(std::string_view text, std::size_t padding)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t fill = 0;
    if (!text.empty() && text.back() == '=')
        fill = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<char> bytes(text.size() / 4 * 3 - fill + padding);
    char* out = bytes.data();
    // "=" is not in the alphabet, so a fill sign anywhere but at the very end fails the
    // alphabet test like any other stranger.
    const std::size_t fullGroups = text.size() / 4 - (fill ? 1 : 0);
    const char* in = text.data();
    for (std::size_t group = 0; group < fullGroups; ++group, in += 4, out += 3) {
        const std::uint32_t a = valueOf(in[0]), b = valueOf(in[1]), c = valueOf(in[2]), d = valueOf(in[3]);
        if (((a | b | c | d) & 0xC0) != 0) // notInAlphabet has these bits, no value does
            return std::nullopt;
        const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<char>(bits >> 16);
        out[1] = static_cast<char>(bits >> 8 & 0xFF);
        out[2] = static_cast<char>(bits & 0xFF);
    }
    if (fill == 0)
        return bytes;

    const std::uint32_t a = valueOf(in[0]), b = valueOf(in[1]);
    const std::uint32_t c = fill == 1 ? valueOf(in[2]) : 0;
    if (((a | b | c) & 0xC0) != 0)
        return std::nullopt;
    const std::uint32_t bits = a << 18 | b << 12 | c << 6;
    // Bits under the fill must be zero: otherwise "QR==" and "QQ==" would both stand for
    // "A", and a signed text could be respelled without changing its bytes.
    if ((bits & (fill == 1 ? 0xFFu : 0xFFFFu)) != 0)
        return std::nullopt;
    out[0] = static_cast<char>(bits >> 16);
    if (fill == 1)
        out[1] = static_cast<char>(bits >> 8 & 0xFF);
    return bytes;
}
