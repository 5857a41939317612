// Configure-time check of a catalog key text: the program's own decoding of its built-in key, and the key's size.
//
// A key file that only looks like a key would build a program that refuses every
// catalog, and its user would learn that only when the helper runs as root. So the text
// is put through exactly what the program does with catalogPublicKey (strict base64,
// then one DER PKCS#1 RSAPublicKey with nothing after it) and the modulus must have 3072
// bits. Prints why a text fails and exits 1.
#include "base64.h"
#include "signature.h"

#include <cstdio>
#include <openssl/evp.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::puts("the check was not given one key text");
        return 1;
    }
    const auto der = decodeBase64(argv[1]);
    if (!der) {
        std::puts("its text is not strict base64");
        return 1;
    }
    const PublicKey key = rsaPublicKey(*der);
    if (!key) {
        std::puts("its bytes are not one DER PKCS#1 RSAPublicKey with nothing after it");
        return 1;
    }
    if (const int bits = EVP_PKEY_get_bits(key.get()); bits != 3072) {
        std::printf("its RSA modulus has %d bits, not 3072\n", bits);
        return 1;
    }
    return 0;
}
