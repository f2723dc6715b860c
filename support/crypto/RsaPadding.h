#pragma once

#include <cstddef>
#include <cstdint>

// The PKCS #1 v2.2 encodings used with RSA, all with SHA-256 and MGF1-SHA-256.
// k is the modulus length in bytes. Results: 0 success, -1 bad argument,
// failed check or random failure, -2 no memory or (EME-PKCS1-v1_5) a message
// too long. The verifiers answer 1 valid, -1 invalid, -2 no memory.

// Hash identifier of SHA-256, the only hash accepted.
constexpr uint32_t RSA_HASH_SHA256 = 1023;

// EME-PKCS1-v1_5: 00 02 <k - mlen - 3 random nonzero bytes> 00 <message>.
int EncodePkcs1Type2(uint8_t* block, const uint8_t* message, size_t messageLength, size_t k);
// Takes a block of k bytes (leading 00) or k - 1 bytes; message holds k bytes.
int DecodePkcs1Type2(uint8_t* message, size_t* messageLength, const uint8_t* block,
                     size_t blockLength, size_t k);

// EME-OAEP with SHA-256, MGF1-SHA-256 and an empty label; the message may be
// at most k - 66 bytes.
int EncodeOaepSha256(uint8_t* block, const uint8_t* message, size_t messageLength, size_t k,
                     uint32_t hashId);
// Takes a block of k bytes (leading 00) or k - 1 bytes; message holds k bytes.
int DecodeOaepSha256(uint8_t* message, size_t* messageLength, const uint8_t* block,
                     size_t blockLength, size_t k, uint32_t hashId);

// MGF1 over SHA-256: writes maskLength bytes. -1 (nothing written) for a hash
// id other than RSA_HASH_SHA256.
int Mgf1Sha256(uint32_t hashId, uint8_t* mask, const uint8_t* seed, size_t seedLength,
               size_t maskLength);

// EMSA-PKCS1-v1_5 with the SHA-256 DigestInfo; k at least 62, a 32-byte digest.
int EncodePkcs1SignatureSha256(uint8_t* block, size_t k, const uint8_t* digest, size_t digestLength,
                               uint32_t hashId);
// Accepts the block with its leading 00 (k bytes) or without it (k - 1 bytes).
int VerifyPkcs1SignatureSha256(const uint8_t* block, size_t k, const uint8_t* digest,
                               size_t digestLength, uint32_t hashId);

// EMSA-PSS with SHA-256, MGF1-SHA-256, a 32-byte salt and trailer BC, into a
// block of k bytes for a modulus of modulusBits bits.
int EncodePssSha256(uint8_t* block, uint32_t modulusBits, const uint8_t* digest,
                    size_t digestLength, size_t k, uint32_t hashId);
int VerifyPssSha256(const uint8_t* block, uint32_t modulusBits, const uint8_t* digest,
                    size_t digestLength, size_t k, uint32_t hashId);
