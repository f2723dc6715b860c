/*
 * Derives a 32-byte key from the build-time table and encrypts or decrypts whole buffers under it,
 * each 16-byte block independently; a SHA-256 helper stands beside them. Each AES call that has a
 * block to process builds the key and its schedule on the stack, runs the blocks and wipes both
 * before returning, so calls share no changing state.
 */
#include "support/crypto/DataKey.h"

#include <cstring>

#include "settings/BuildSettings.h"
#include "support/crypto/Aes.h"
#include "support/crypto/SecureWipe.h"
#include "support/crypto/Sha2.h"

namespace {

// Builds the key into a caller's 32-byte buffer: every table byte rotated
// right by one bit, then the bytes at the even positions.
void BuildDataKey(uint8_t* key) {
    uint8_t work[65];
    for (size_t i = 0; i < 64; ++i) work[i] = RotateRight8(BuildSettings::kDataKeyTable[i], 1);
    work[64] = 0;
    // These are the positions where InterleaveHalves puts the first half of its source; the last
    // one read is 62.
    for (size_t i = 0; i < kDataKeySize; ++i) key[i] = work[2 * i];
    SecureWipe(work, sizeof(work));
}

}  // namespace

uint8_t RotateRight8(uint8_t value, unsigned count) {
    // A count of 9 acts as 1 and turns 0x01 into 0x80.
    count &= 7;
    if (count == 0) return value;
    return uint8_t((value >> count) | (value << (8 - count)));
}

void InterleaveHalves(const uint8_t* source, uint8_t* destination, size_t length) {
    if (length < 2) return;
    const size_t half = length / 2;
    // {1, 2, 3, 4} becomes {1, 3, 2, 4}; the last byte of an odd length is not copied. The buffers
    // must not overlap, or source bytes are overwritten before they are read.
    for (size_t i = 0; i < half; ++i) {
        destination[2 * i] = source[i];
        destination[2 * i + 1] = source[i + half];
    }
}

std::vector<uint8_t> MakeDataKey() {
    std::vector<uint8_t> key(kDataKeySize);
    BuildDataKey(key.data());
    return key;
}

std::vector<uint8_t> AesEncryptBuffer(const uint8_t* source, size_t length) {
    std::vector<uint8_t> output((length + 15) / 16 * 16, 0);
    if (length == 0) return output;
    uint8_t key[kDataKeySize];
    BuildDataKey(key);
    // The schedule is expanded once for the whole buffer; the bytes out are
    // those of the one-block operation applied block by block.
    uint32_t schedule[kAesMaxScheduleWords];
    const int rounds = AesExpandEncryptKey(schedule, key, 256);
    // For 20 bytes, whole is 16: one block comes straight from the source, and the other 4 bytes
    // go through a zeroed block. Decryption cannot tell those zeros from data, so the caller has
    // to keep the length.
    const size_t whole = length / 16 * 16;
    AesEcbEncryptBlocks(schedule, rounds, source, output.data(), whole / 16);
    if (whole < length) {
        uint8_t last[16] = {0};
        std::memcpy(last, source + whole, length - whole);
        AesEncryptBlock(schedule, rounds, last, output.data() + whole);
        SecureWipe(last, sizeof(last));
    }
    SecureWipe(schedule, sizeof(schedule));
    SecureWipe(key, sizeof(key));
    return output;
}

std::vector<uint8_t> AesDecryptBuffer(const std::vector<uint8_t>& cipher) {
    std::vector<uint8_t> output(cipher.size(), 0);
    const size_t whole = cipher.size() / 16 * 16;
    if (whole == 0) return output;
    uint8_t key[kDataKeySize];
    BuildDataKey(key);
    uint32_t schedule[kAesMaxScheduleWords];
    const int rounds = AesExpandDecryptKey(schedule, key, 256);
    AesEcbDecryptBlocks(schedule, rounds, cipher.data(), output.data(), whole / 16);
    SecureWipe(schedule, sizeof(schedule));
    SecureWipe(key, sizeof(key));
    return output;
}

void Sha256OfBuffer(const std::vector<uint8_t>& data, std::vector<uint8_t>& digest) {
    // Resizing comes before hashing, so data and digest must be different vectors.
    digest.resize(kSha256DigestSize);
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, data.data(), data.size());
    Sha256Final(&context, digest.data());
}
