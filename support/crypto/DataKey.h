#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The run-time data key and the whole-buffer operations under it: AES-256 in
// ECB fashion and SHA-256. The key is rebuilt from the build-time table on
// every call and never kept; every operation may run on any thread.

constexpr size_t kDataKeySize = 32;

// A new 32-byte vector holding the data key. It is a secret: wipe it
// (SecureWipe) before letting it go.
std::vector<uint8_t> MakeDataKey();

// AES-256-ECB encryption under the data key. The result is the source length
// rounded up to a multiple of 16; a final partial block is completed with
// zero bytes first. An empty source gives an empty result.
std::vector<uint8_t> AesEncryptBuffer(const uint8_t* source, size_t length);

// AES-256-ECB decryption of each whole 16-byte block; no padding is removed.
// The result has the cipher's length; trailing bytes of a length that is not
// a multiple of 16 are left as zeros.
std::vector<uint8_t> AesDecryptBuffer(const std::vector<uint8_t>& cipher);

// Writes the SHA-256 digest of the data into the digest vector, which is
// sized to 32 bytes.
void Sha256OfBuffer(const std::vector<uint8_t>& data, std::vector<uint8_t>& digest);

// The 8-bit value rotated right by count (taken modulo 8).
uint8_t RotateRight8(uint8_t value, unsigned count);

// destination[2i] = source[i], destination[2i+1] = source[i + length/2] for
// i below length/2; a length below 2 writes nothing.
void InterleaveHalves(const uint8_t* source, uint8_t* destination, size_t length);
