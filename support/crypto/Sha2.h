#pragma once

#include <cstddef>
#include <cstdint>

// SHA-224, SHA-256, SHA-384 and SHA-512 (FIPS 180-4) with a streaming interface.
// A context belongs to one caller at a time; nothing here keeps global state.

// Also used for SHA-224.
struct Sha256Context {
    // Bytes already compressed, always a multiple of 64. Kept at 64 bits so the
    // length field written by the final padding is exact for any input size.
    uint64_t processedLength;
    // Bytes waiting in the block buffer, 0 to 63.
    uint32_t bufferedLength;
    // Room for two blocks: the final padding may need two.
    uint8_t block[128];
    uint32_t state[8];
};

// Also used for SHA-384.
struct Sha512Context {
    // Bytes already compressed, always a multiple of 128. The 128-bit length
    // field of the padding is derived from it (the top bits come from the shift).
    uint64_t processedLength;
    // Bytes waiting in the block buffer, 0 to 127.
    uint32_t bufferedLength;
    uint8_t block[256];
    uint64_t state[8];
};

constexpr size_t kSha224DigestSize = 28;
constexpr size_t kSha256DigestSize = 32;
constexpr size_t kSha384DigestSize = 48;
constexpr size_t kSha512DigestSize = 64;

void Sha256Init(Sha256Context* context);
void Sha256Update(Sha256Context* context, const uint8_t* data, size_t count);
// Writes 32 bytes.
// Final clears the context afterwards (it may have held secret input).
void Sha256Final(Sha256Context* context, uint8_t* digest);

void Sha224Init(Sha256Context* context);
void Sha224Update(Sha256Context* context, const uint8_t* data, size_t count);
// Writes 28 bytes.
void Sha224Final(Sha256Context* context, uint8_t* digest);

void Sha512Init(Sha512Context* context);
void Sha512Update(Sha512Context* context, const uint8_t* data, size_t count);
// Writes 64 bytes.
void Sha512Final(Sha512Context* context, uint8_t* digest);

void Sha384Init(Sha512Context* context);
void Sha384Update(Sha512Context* context, const uint8_t* data, size_t count);
// Writes 48 bytes.
void Sha384Final(Sha512Context* context, uint8_t* digest);

// Compresses whole blocks (64 / 128 bytes each) straight into the state.
void Sha256Transform(Sha256Context* context, const uint8_t* data, size_t blockCount);
void Sha512Transform(Sha512Context* context, const uint8_t* data, size_t blockCount);

// One piece of a message given to Sha256Segments.
struct Sha256Segment {
    const uint8_t* data;
    size_t length;
};

// SHA-256 of the concatenation of the segments; writes 32 bytes.
void Sha256Segments(const Sha256Segment* segments, size_t segmentCount, uint8_t* digest);
