// Test catalogs: signing with the test key or another one, envelopes and catalog files.
#pragma once

#include <openssl/evp.h>
#include <string>
#include <string_view>

enum class SignaturePadding { pkcs1, pss };

// The private half of the key the test builds trust (made at configure time).
EVP_PKEY* testPrivateKey();

// A 3072-bit RSA key made once at test time, which nothing trusts.
EVP_PKEY* otherPrivateKey();

// An RSA SHA-256 signature over `message`.
std::string signMessage(std::string_view message, EVP_PKEY* key = testPrivateKey(),
                        SignaturePadding padding = SignaturePadding::pkcs1);

// Standard base64 with fill, on one line.
std::string toBase64(std::string_view bytes);

// `text` as a JSON string literal; control characters are escaped.
std::string jsonString(std::string_view text);

// An envelope whose three members are JSON strings holding exactly the given texts.
std::string envelopeJson(std::string_view algorithm, std::string_view payloadBase64,
                         std::string_view signatureBase64);

// A valid envelope around `payload`, signed with the test key.
std::string signedCatalog(std::string_view payload);

// Writes `bytes` to `path`, replacing the file; throws when it cannot.
void writeFile(const std::string& path, std::string_view bytes);
