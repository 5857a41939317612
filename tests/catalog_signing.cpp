// Test catalogs: signing with the test key or another one, envelopes and catalog files.
#include "catalog_signing.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdexcept>
#include <vector>

#ifndef OMBREL_TEST_PRIVATE_KEY
#error "OMBREL_TEST_PRIVATE_KEY must name the test key's private PEM file"
#endif

namespace {

using OwnedKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

OwnedKey loadTestKey()
{
    // The unique_ptr closes the file on both the throwing and the returning paths. The path is
    // fixed at build time by the macro checked above.
    std::unique_ptr<FILE, decltype(&fclose)> file(fopen(OMBREL_TEST_PRIVATE_KEY, "r"), fclose);
    if (!file)
        throw std::runtime_error("cannot open the test private key " OMBREL_TEST_PRIVATE_KEY);
    OwnedKey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("cannot read the test private key");
    return key;
}

} // namespace

EVP_PKEY* testPrivateKey()
{
    // Read once per process. If loadTestKey throws, the static is not initialized, so the next
    // call tries again.
    static const OwnedKey key = loadTestKey();
    return key.get();
}

EVP_PKEY* otherPrivateKey()
{
    // Generated once. If generation fails, the static holds null and every later call throws.
    static const OwnedKey key(EVP_RSA_gen(3072), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("cannot make a second RSA key");
    return key.get();
}

std::string signMessage(std::string_view message, EVP_PKEY* key, SignaturePadding padding)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Filled in by EVP_DigestSignInit and owned by `context`, so it is not freed separately here.
    EVP_PKEY_CTX* keyContext = nullptr;
    const int mode = padding == SignaturePadding::pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
    std::size_t length = 0;
    // The first EVP_DigestSign, with a null buffer, only reports the largest signature size; the
    // second fills the buffer, and the resize trims it to the length actually written.
    if (!context || EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, mode) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, nullptr, 0) != 1)
        throw std::runtime_error("cannot start a signature");
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("cannot sign");
    signature.resize(length);
    return signature;
}

std::string toBase64(std::string_view bytes)
{
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. Example: 5 bytes gives 4 * 2 + 1 = 9 bytes of room and a returned length of 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string jsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

std::string envelopeJson(std::string_view algorithm, std::string_view payloadBase64,
                         std::string_view signatureBase64)
{
    return "{\"algorithm\":" + jsonString(algorithm) + ",\"payload\":" + jsonString(payloadBase64) +
           ",\"signature\":" + jsonString(signatureBase64) + "}";
}

std::string signedCatalog(std::string_view payload)
{
    // The signature covers the raw payload bytes, not their base64 text.
    return envelopeJson("RSA-SHA256", toBase64(payload), toBase64(signMessage(payload)));
}

void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The state is checked after close, so a failed open, write or flush all reach the throw.
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}
