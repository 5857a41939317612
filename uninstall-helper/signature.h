// Catalog signature: an RSA public key from PKCS#1 DER bytes and its RSASSA-PKCS1-v1_5 SHA-256 verification (OpenSSL).
#pragma once

#include <cstddef>
#include <memory>
#include <openssl/evp.h>
#include <span>

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The RSA public key that `der`, a DER PKCS#1 RSAPublicKey and nothing after it,
// encodes; an empty pointer when the bytes do not make one. Its first act keeps OpenSSL
// from ever loading a configuration file in this process, so call it before any other
// OpenSSL function.
PublicKey rsaPublicKey(std::span<const char> der);

// True only when `signature` is a valid RSASSA-PKCS1-v1_5 signature by `key` over the
// SHA-256 digest of `message`; the digest is taken here, never supplied by a caller.
bool verifyPkcs1Sha256(EVP_PKEY* key, std::span<const char> message, std::span<const char> signature);
