#pragma once

#include <cstddef>
#include <cstdint>

#include "support/crypto/RsaPadding.h"

// RSA with the PKCS #1 v2.2 paddings. Numbers cross this interface as unsigned
// big-endian byte strings; k is the modulus length in bytes.
//
// Padding word: the low 16 bits choose the scheme, the high 16 bits name the
// hash (RSA_HASH_SHA256, the only one accepted by the schemes that use one).
//
// Results: 0 success; -1 bad or missing argument, unsupported scheme or hash,
// failed padding check or failure of the random source; -2 no memory, and
// also a message too long for EME-PKCS1-v1_5; errors of the big-number
// arithmetic (such as -3001) are passed through. A failed operation may leave
// its output partly written.

constexpr uint32_t RSA_PAD_PKCS1_SIGN = 1133;  // EMSA-PKCS1-v1_5, SHA-256 DigestInfo
constexpr uint32_t RSA_PAD_PSS = 1134;         // EMSA-PSS, SHA-256, 32-byte salt
constexpr uint32_t RSA_PAD_PKCS1_ENC = 1235;   // EME-PKCS1-v1_5 (block type 2)
constexpr uint32_t RSA_PAD_OAEP = 1236;        // EME-OAEP, SHA-256, empty label
constexpr uint32_t RSA_PAD_NONE = 1316;        // raw value, right-aligned in k bytes

constexpr uint32_t RsaPaddingWord(uint32_t scheme, uint32_t hash) {
    return (hash << 16) | scheme;
}

// The word the password protection passes: OAEP with SHA-256 (0x03FF04D4).
constexpr uint32_t kRsaOaepSha256 = RsaPaddingWord(RSA_PAD_OAEP, RSA_HASH_SHA256);

// A key pair with public exponent 65537 and a modulus of exactly
// modulusBits bits (a multiple of 8, at least 64). n, e and d are each
// written as modulusBits / 8 bytes (e with leading zeros); every length
// output is set to modulusBits / 8.
int RsaGenerateKeyPair(uint32_t modulusBits, uint8_t* modulus, size_t* modulusLength,
                       uint8_t* publicExponent, size_t* publicExponentLength,
                       uint8_t* privateExponent, size_t* privateExponentLength);

// output (k bytes) = padded message ^ e mod n.
int RsaEncrypt(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* publicExponent,
               size_t publicExponentLength, const uint8_t* message, size_t messageLength,
               uint8_t* output, size_t* outputLength);

// The unpadded message of cipher ^ d mod n. output holds at least k bytes.
// With a padding the cipher must be exactly k bytes; the raw operation also
// takes a shorter value (zeros in front).
// The key is n and d alone, so the private operations run one exponentiation
// modulo n (no Chinese-remainder split, which would need the primes).
// The PKCS1 v1.5 decoding is not constant-time: nothing in the system
// decrypts with it, and it must not serve as an oracle to outside callers.
int RsaDecrypt(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* privateExponent,
               size_t privateExponentLength, const uint8_t* cipher, size_t cipherLength,
               uint8_t* output, size_t* outputLength);

// signature (k bytes) = encoded digest ^ d mod n.
int RsaSign(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* privateExponent,
            size_t privateExponentLength, const uint8_t* digest, size_t digestLength,
            uint8_t* signature, size_t* signatureLength);

// Returns 0 when the check ran, with *verdict 1 (valid) or -1 (invalid; also
// for a signature shorter than k bytes), -2
// when the check ran out of memory; otherwise an error as above.
int RsaVerify(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* publicExponent,
              size_t publicExponentLength, const uint8_t* digest, size_t digestLength,
              const uint8_t* signature, size_t signatureLength, int* verdict);
