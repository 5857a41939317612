// catalogPublicKey: the built-in trust anchor, compiled in from a key file at configure time.
#pragma once

// Base64 of a DER PKCS#1 RSAPublicKey of 3072 bits: 532 characters, one line.
extern const char catalogPublicKey[];
