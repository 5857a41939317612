// Catalog signature: an RSA public key from PKCS#1 DER bytes and its RSASSA-PKCS1-v1_5 SHA-256 verification (OpenSSL).
#include "signature.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

PublicKey rsaPublicKey(std::span<const char> der)
{
    // OpenSSL reads a configuration file at its first call: the system's openssl.cnf or
    // whatever OPENSSL_CONF names. Such a file can force algorithm properties under which
    // no signature verifies, or name a provider module for this root process to load. The
    // key is the first thing this seam asks of OpenSSL, so the loading is switched off
    // here, before anything else of OpenSSL runs; where that cannot be done, no key is made.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
        return {nullptr, EVP_PKEY_free};
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* position = start;
    // For an RSA key d2i_PublicKey reads the bare PKCS#1 RSAPublicKey, not an X.509
    // SubjectPublicKeyInfo.
    PublicKey key(der.empty() ? nullptr : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &position, static_cast<long>(der.size())),
                  EVP_PKEY_free);
    // Bytes after the structure mean the text is not the key it claims to be.
    if (key && position != start + der.size())
        key.reset();
    // A refused key leaves its reasons in OpenSSL's per-thread queue; drop them.
    ERR_clear_error();
    return key;
}

bool verifyPkcs1Sha256(EVP_PKEY* key, std::span<const char> message, std::span<const char> signature)
{
    // No length can verify as a signature of zero bytes; it is refused before OpenSSL
    // sees a null pointer for it.
    if (signature.empty())
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr; // owned by `context`
    bool verified = context &&
                    EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key) == 1 &&
                    // PKCS#1 v1.5 is named rather than left to the default, so a PSS
                    // signature can never pass.
                    EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1 &&
                    EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                     signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1;
    ERR_clear_error();
    return verified;
}
