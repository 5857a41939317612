// Key file: configuring a build with a key file that the program could not use as its built-in key stops with one clear message.
#include "catalog_signing.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <openssl/x509.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The bare PKCS#1 RSAPublicKey bytes of `key`.
std::string pkcs1(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PublicKey(key, &der);
    if (length <= 0)
        throw std::runtime_error("cannot encode a public key");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// A 3072-bit key's 398 bytes are SEQUENCE (4 bytes), modulus INTEGER (389 bytes),
// exponent 65537 (5 bytes). These keep its modulus and give it exponent 3, two bytes
// shorter, then two bytes after the structure: 398 bytes, so 532 base64 characters.
std::string keyWithBytesAfterIt()
{
    const std::string der = pkcs1(testPrivateKey());
    return std::string("\x30\x82\x01\x88", 4) + der.substr(4, 389) + std::string("\x02\x01\x03\x00\x00", 5);
}

std::string plain2048BitKey()
{
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    return pkcs1(key.get());
}

// A 2048-bit modulus (261 bytes as an INTEGER) with a 130-byte exponent that brings the
// key to the 398 bytes of a 3072-bit one: right length, right form, wrong size.
std::string key2048Of398Bytes()
{
    return std::string("\x30\x82\x01\x8a", 4) + plain2048BitKey().substr(4, 261) +
           std::string("\x02\x81\x82\x01", 4) + std::string(129, '\x01');
}

// The test key's base64 text with the character at `index` (from 0) replaced.
std::string testKeyWith(std::size_t index, char replacement)
{
    std::string text = toBase64(pkcs1(testPrivateKey()));
    text.at(index) = replacement;
    return text;
}

struct KeyCase {
    const char* name;
    std::function<std::string()> keyText;  // the key file's content
    const char* reason;                    // in the message; nullptr: the key is taken
};

const KeyCase keyCases[] = {
    {"TestKey", [] { return toBase64(pkcs1(testPrivateKey())) + "\n"; }, nullptr},
    {"Base64OfSomethingElse", [] { return toBase64(std::string(398, 'k')); },
     "its bytes are not one DER PKCS#1 RSAPublicKey with nothing after it"},
    {"KeyWithBytesAfterIt", [] { return toBase64(keyWithBytesAfterIt()); },
     "its bytes are not one DER PKCS#1 RSAPublicKey with nothing after it"},
    {"Key2048BitsOf532Characters", [] { return toBase64(key2048Of398Bytes()); },
     "its RSA modulus has 2048 bits, not 3072"},
    {"Key2048Bits", [] { return toBase64(plain2048BitKey()); },
     "it holds 360 characters, not 532 base64 characters"},
    // 532 characters, so the length is right and the message must name the character.
    {"UrlSafeCharacter", [] { return testKeyWith(100, '-'); },
     "character 101 is \"-\", not standard base64 (A-Z a-z 0-9 + /)"},
    {"LineBreakInside", [] { return testKeyWith(64, '\n'); },
     "character 65 is a line break, not standard base64"},
    {"FillBeforeTheEnd", [] { return testKeyWith(530, '='); },
     "character 531 is \"=\", which only the last of the 532 may be"},
    {"LastCharacterNotFill", [] { return testKeyWith(531, 'A'); },
     "its last character is \"A\", not the \"=\""},
};

// Configures the whole project alone, as a user building with their own key does, once
// per case in one build folder: after the first, a configuration only reads the key.
TEST(KeyFile, ConfigurationTakesOnlyA3072BitPkcs1Key)
{
    const fs::path folder = fs::temp_directory_path() / ("ombrel-key-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(c.name);
        const std::string keyFile = folder / (std::string(c.name) + ".b64");
        writeFile(keyFile, c.keyText());
        const RunResult r = runHost({OMBREL_CMAKE_COMMAND, "-S", OMBREL_SOURCE_DIR, "-B", folder / "build",
                                     "-DOMBREL_TESTS=OFF", "-DOMBREL_CATALOG_PUBLIC_KEY_FILE=" + keyFile});
        if (c.reason == nullptr) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            continue;
        }
        EXPECT_NE(r.status, 0) << r.out;
        // CMake wraps a message's lines; the check reads it as one line of single blanks.
        std::string message;
        for (const char ch : r.err) {
            const char put = ch == '\n' ? ' ' : ch;
            if (!(put == ' ' && !message.empty() && message.back() == ' '))
                message += put;
        }
        EXPECT_NE(message.find("is not a 3072-bit RSA public key as DER PKCS#1 RSAPublicKey in base64 on one line"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(message.find(c.reason), std::string::npos) << r.err;
    }
    fs::remove_all(folder);
}

}  // namespace
