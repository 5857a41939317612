// Strict base64: what decodes, what is refused, and the padding left for a parser.
#include "base64.h"
#include "catalog_signing.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string asText(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(Base64, DecodesStandardText)
{
    const struct {
        std::string_view text;
        std::string_view bytes;
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string_view("\0\0\0", 3)},
    };
    for (const auto& c : cases) {
        const auto bytes = decodeBase64(c.text);
        ASSERT_TRUE(bytes) << c.text;
        EXPECT_EQ(asText(*bytes), c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAndLength)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t length = 0; length <= all.size(); ++length) {
        const auto bytes = decodeBase64(toBase64(all.substr(0, length)));
        ASSERT_TRUE(bytes) << length;
        EXPECT_EQ(asText(*bytes), all.substr(0, length));
    }
}

TEST(Base64, RefusesAnythingButStrictText)
{
    const std::string_view cases[] = {
        "QQ",         // fill left out
        "QUI",        // fill left out
        "Q",          // length not a multiple of 4
        "QQ=",        // fill too short
        "Q===",       // three fill signs
        "====",       // fill only
        "QQ==QQ==",   // fill in the middle
        "=QQQ",       // fill at the start
        "QQ=A",       // text after the fill
        "QR==",       // bits under the fill not zero: another spelling of "A"
        "QUJ=",       // the same with one fill sign
        "QUJD\nRA==", // line break
        "QUJD RA==",  // blank
        " QUJD",      // leading blank
        "QUJD\r\n",   // trailing line break
        "-_-_",       // URL-safe alphabet
        "QUJ-",       // one URL-safe character
        "QU.D",       // punctuation
        std::string_view("QU\0D", 4), // NUL
        "QUJ\xc3\xa9", // non-ASCII
    };
    for (const auto text : cases)
        EXPECT_FALSE(decodeBase64(text)) << text;
}

TEST(Base64, LeavesZeroedPaddingAfterTheBytes)
{
    const auto bytes = decodeBase64("QUJD", 64);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 3u + 64u);
    EXPECT_EQ(asText(*bytes), "ABC" + std::string(64, '\0'));
}

} // namespace
