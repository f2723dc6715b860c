/*
 * Builds and checks the padded blocks that RSA exponentiation works on, two formats for encryption
 * and two for signatures. An encoder tests its lengths, then fills a k-byte block; a decoder takes
 * the block apart and hands out the message when its checks pass. OAEP and PSS both hide a data
 * block under an MGF1 mask applied by XOR, so one helper masks and unmasks. For signatures, one
 * verifier rebuilds the whole expected block, while the other recovers the salt and hashes again.
 * No state is kept between calls.
 */
#include "support/crypto/RsaPadding.h"

#include <cstdlib>
#include <cstring>

#include "support/crypto/Random.h"
#include "support/crypto/SecureWipe.h"
#include "support/crypto/Sha2.h"

namespace {

constexpr size_t kHashLength = 32;
constexpr size_t kSaltLength = 32;

// DER DigestInfo prefix of SHA-256 (RFC 8017, section 9.2 note 1).
constexpr uint8_t kSha256DigestInfo[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                           0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                           0x01, 0x05, 0x00, 0x04, 0x20};

// SHA-256 of the empty label.
constexpr uint8_t kEmptyLabelHash[32] = {
    0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
    0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

// Heap bytes released through a wipe.
class SecretBytes {
public:
    // EncodeOaepSha256 relies on the zeros from calloc, as it never writes the 00 run of its DB.
    // Size 0 still asks for one byte, so null means that memory ran out.
    explicit SecretBytes(size_t size)
        : size_(size), bytes_(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1))) {}
    ~SecretBytes() {
        if (bytes_ != nullptr) {
            SecureWipe(bytes_, size_);
            std::free(bytes_);
        }
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    bool ok() const { return bytes_ != nullptr; }
    uint8_t* get() const { return bytes_; }

private:
    size_t size_;
    uint8_t* bytes_;
};

// Equality of two byte strings without an early exit on the first difference.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
    uint8_t difference = 0;
    for (size_t i = 0; i < length; ++i) difference |= a[i] ^ b[i];
    return difference == 0;
}

// All ones when the byte is zero, else zero, without a branch.
size_t ZeroMask(uint8_t byte) {
    // Byte 0 wraps to 0xFFFFFFFF, whose top bit 1 becomes all ones after the negation. Bytes 1 to
    // 255 give 0 to 254, top bit 0, so the mask is zero.
    return size_t(0) - ((uint32_t(byte) - 1) >> 31);
}

// All ones when a < b, else zero, without a branch.
size_t LessThanMask(size_t a, size_t b) {
    // top is the borrow of a - b. If the top bits of a and b agree, it is the top bit of the
    // difference: 0 - 9 wraps and gives 1, 9 - 9 gives 0. If they differ, the a ^ b term lets the
    // top bit of a decide.
    const size_t top = (a ^ ((a ^ b) | ((a - b) ^ a))) >> (sizeof(size_t) * 8 - 1);
    return size_t(0) - top;
}

// target ^= MGF1(seed); 0 or Mgf1Sha256's error.
int XorMask(uint8_t* target, size_t length, const uint8_t* seed, size_t seedLength) {
    SecretBytes mask(length);
    if (!mask.ok()) return -2;
    // The mask is complete before target changes, so a failure leaves target as it was. A second
    // call with the same seed undoes the first.
    const int status = Mgf1Sha256(RSA_HASH_SHA256, mask.get(), seed, seedLength, length);
    if (status != 0) return status;
    for (size_t i = 0; i < length; ++i) target[i] ^= mask.get()[i];
    return 0;
}

}  // namespace

int Mgf1Sha256(uint32_t hashId, uint8_t* mask, const uint8_t* seed, size_t seedLength,
               size_t maskLength) {
    if (hashId != RSA_HASH_SHA256 || mask == nullptr || (seed == nullptr && seedLength != 0)) {
        return -1;
    }
    // SHA-256(seed || counter) for counter 0, 1, 2, ... (4 bytes, big-endian).
    uint8_t digest[kHashLength];
    // The context is set up again for each counter because Sha256Final wipes it. A 40-byte mask
    // takes 32 bytes from counter 0 and 8 from counter 1.
    for (uint32_t counter = 0; maskLength > 0; ++counter) {
        const uint8_t c[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                              uint8_t(counter)};
        Sha256Context context;
        Sha256Init(&context);
        Sha256Update(&context, seed, seedLength);
        Sha256Update(&context, c, 4);
        Sha256Final(&context, digest);
        const size_t take = maskLength < kHashLength ? maskLength : kHashLength;
        std::memcpy(mask, digest, take);
        mask += take;
        maskLength -= take;
    }
    SecureWipe(digest, sizeof(digest));
    return 0;
}

int EncodePkcs1Type2(uint8_t* block, const uint8_t* message, size_t messageLength, size_t k) {
    if (block == nullptr || (message == nullptr && messageLength != 0)) return -1;
    // k is tested first, since k - 11 would wrap below 11. With k = 256 the longest message is 245
    // bytes, which leaves 8 padding bytes.
    if (k < 11 || messageLength > k - 11) return -2;
    // Expected format: 00 02 <nonzero random padding> 00 <message>
    const size_t padding = k - messageLength - 3;
    block[0] = 0x00;
    block[1] = 0x02;
    uint8_t* ps = block + 2;
    if (FillRandomBytes(ps, padding) != 0) return -1;
    // The decoder takes the first zero byte as the separator, so a zero in the padding would cut
    // the message in the wrong place.
    for (size_t i = 0; i < padding; ++i) {
        while (ps[i] == 0) {
            if (FillRandomBytes(ps + i, 1) != 0) return -1;
        }
    }
    block[2 + padding] = 0x00;
    if (messageLength != 0) std::memcpy(block + 3 + padding, message, messageLength);
    return 0;
}

int DecodePkcs1Type2(uint8_t* message, size_t* messageLength, const uint8_t* block,
                     size_t blockLength, size_t k) {
    if (message == nullptr || messageLength == nullptr || block == nullptr) return -1;
    // Only the lengths, which are public, choose a path; the bytes are all
    // read whatever they hold, and every check folds into one flag.
    uint8_t bad = 0;
    // A k-byte block has its leading 00 folded into bad and stepped over, so in both accepted
    // lengths index 0 is now the 02 byte.
    if (blockLength == k) {
        if (k == 0) return -1;
        bad |= block[0];
        ++block;
        --blockLength;
    } else if (blockLength + 1 != k) {
        return -1;
    }
    // Expected format (leading 00 dropped): 02 <at least 8 nonzero bytes> 00 <message>
    if (blockLength < 1) return -1;
    bad |= uint8_t(block[0] ^ 0x02);
    size_t zero = 0;
    size_t looking = ~size_t(0);  // all ones until the first zero byte
    for (size_t i = 1; i < blockLength; ++i) {
        const size_t isZero = ZeroMask(block[i]);
        // Only the first zero byte gets its index through, as looking is cleared right after it.
        // For 02, eight nonzero bytes, 00 and a message, zero becomes 9, and zeros inside the
        // message change nothing.
        zero |= looking & isZero & i;
        looking &= ~isZero;
    }
    // No separator (zero stays 0) or fewer than 8 padding bytes.
    bad |= uint8_t(LessThanMask(zero, 9));
    // Padding at indexes 1 to 8 puts the earliest valid separator at 9. The outputs are written
    // after this test, so a failed check leaves them untouched.
    if (bad != 0) return -1;
    *messageLength = blockLength - zero - 1;
    if (*messageLength != 0) std::memcpy(message, block + zero + 1, *messageLength);
    return 0;
}

int EncodeOaepSha256(uint8_t* block, const uint8_t* message, size_t messageLength, size_t k,
                     uint32_t hashId) {
    if (block == nullptr || (message == nullptr && messageLength != 0)) return -1;
    // The fixed parts take 66 bytes, so k = 256 allows 190 bytes of message. Testing k first keeps
    // the subtraction from wrapping.
    if (hashId != RSA_HASH_SHA256 || k < 2 * kHashLength + 2 ||
        messageLength > k - 2 * kHashLength - 2) {
        return -1;
    }
    // Expected format: 00 <maskedSeed: 32> <maskedDB: lHash || 00 ... 00 || 01 || message>
    const size_t dbLength = k - kHashLength - 1;
    SecretBytes work(2 * k);  // DB and seed, wiped on release
    if (!work.ok()) return -2;
    uint8_t* db = work.get();
    uint8_t* seed = db + dbLength;
    std::memcpy(db, kEmptyLabelHash, kHashLength);
    // With k = 256 dbLength is 223: a 32-byte message puts 01 at index 190 and fills 191 to 222.
    // An empty message puts 01 in the last byte.
    db[dbLength - messageLength - 1] = 0x01;
    if (messageLength != 0) std::memcpy(db + dbLength - messageLength, message, messageLength);
    if (FillRandomBytes(seed, kHashLength) != 0) return -1;
    // The DB is masked from the clear seed, then the seed from the masked DB. The decoder can undo
    // this only in the reverse order, seed first.
    int status = XorMask(db, dbLength, seed, kHashLength);
    if (status != 0) return status;
    status = XorMask(seed, kHashLength, db, dbLength);
    if (status != 0) return status;
    block[0] = 0x00;
    std::memcpy(block + 1, seed, kHashLength);
    std::memcpy(block + 1 + kHashLength, db, dbLength);
    return 0;
}

int DecodeOaepSha256(uint8_t* message, size_t* messageLength, const uint8_t* block,
                     size_t blockLength, size_t k, uint32_t hashId) {
    if (message == nullptr || messageLength == nullptr || block == nullptr) return -1;
    if (hashId != RSA_HASH_SHA256 || k < 2 * kHashLength + 2) return -1;
    uint8_t bad = 0;
    if (blockLength == k) {
        bad |= block[0];
        ++block;
    } else if (blockLength + 1 != k) {
        return -1;
    }
    const size_t dbLength = k - kHashLength - 1;
    SecretBytes work(k);
    if (!work.ok()) return -2;
    uint8_t* seed = work.get();
    uint8_t* db = seed + kHashLength;
    std::memcpy(seed, block, kHashLength);
    std::memcpy(db, block + kHashLength, dbLength);
    int status = XorMask(seed, kHashLength, db, dbLength);
    if (status != 0) return status;
    status = XorMask(db, dbLength, seed, kHashLength);
    if (status != 0) return status;

    // Checked without branching on the secret bytes: lHash, then zeros, then 01.
    bad |= uint8_t(!SameBytes(db, kEmptyLabelHash, kHashLength));
    size_t separator = 0;
    uint8_t found = 0;
    for (size_t i = kHashLength; i < dbLength; ++i) {
        const uint8_t isOne = uint8_t(db[i] == 0x01);
        const uint8_t isZero = uint8_t(db[i] == 0x00);
        // first is 1 only at the first 01, and its negation is the mask that records the index.
        // Before that, a byte other than 00 or 01 sets bad; after it, bytes are message and are
        // not judged.
        const uint8_t first = uint8_t(isOne & ~found & 1);
        separator |= (size_t(0) - size_t(first)) & i;
        bad |= uint8_t(~found & 1 & ~isZero & ~isOne & 1);
        found |= isOne;
    }
    bad |= uint8_t(~found & 1);
    if (bad != 0) return -1;
    *messageLength = dbLength - separator - 1;
    if (*messageLength != 0) std::memcpy(message, db + separator + 1, *messageLength);
    return 0;
}

int EncodePkcs1SignatureSha256(uint8_t* block, size_t k, const uint8_t* digest, size_t digestLength,
                               uint32_t hashId) {
    if (block == nullptr || digest == nullptr || hashId != RSA_HASH_SHA256 || k < 62 ||
        digestLength != kHashLength) {
        return -1;
    }
    // Expected format: 00 01 FF ... FF 00 30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00
    // 04 20 <digest: 32>, with k - 54 bytes of FF.
    block[0] = 0x00;
    block[1] = 0x01;
    // For k = 256, FF fills indexes 2 to 203, 00 is at 204, the DigestInfo prefix at 205 to 223
    // and the digest at 224 to 255. The minimum k = 62 leaves 8 bytes of FF.
    std::memset(block + 2, 0xff, k - 54);
    block[k - 52] = 0x00;
    std::memcpy(block + k - 51, kSha256DigestInfo, sizeof(kSha256DigestInfo));
    std::memcpy(block + k - 32, digest, kHashLength);
    return 0;
}

int VerifyPkcs1SignatureSha256(const uint8_t* block, size_t k, const uint8_t* digest,
                               size_t digestLength, uint32_t hashId) {
    if (block == nullptr || digest == nullptr) return -1;
    SecretBytes expected(k == 0 ? 1 : k);
    if (!expected.ok()) return -2;
    // Comparing with a freshly built block, instead of parsing the given one, leaves no byte
    // unchecked. This call also rejects a bad k, digest length or hash before block is read.
    if (EncodePkcs1SignatureSha256(expected.get(), k, digest, digestLength, hashId) != 0) {
        return -1;
    }
    // With its leading 00 the block is k bytes; without it, k - 1 starting at 01.
    if (block[0] == 0x00) return SameBytes(block, expected.get(), k) ? 1 : -1;
    if (block[0] == 0x01) return SameBytes(block, expected.get() + 1, k - 1) ? 1 : -1;
    return -1;
}

namespace {

// H = SHA-256(00 x 8 || mHash || salt).
void PssHash(uint8_t* h, const uint8_t* digest, const uint8_t* salt) {
    static const uint8_t zeros[8] = {0};
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, zeros, sizeof(zeros));
    Sha256Update(&context, digest, kHashLength);
    Sha256Update(&context, salt, kSaltLength);
    Sha256Final(&context, h);
}

}  // namespace

int EncodePssSha256(uint8_t* block, uint32_t modulusBits, const uint8_t* digest,
                    size_t digestLength, size_t k, uint32_t hashId) {
    if (block == nullptr || digest == nullptr || hashId != RSA_HASH_SHA256 ||
        digestLength != kHashLength || modulusBits < 2) {
        return -1;
    }
    const uint32_t emBits = modulusBits - 1;
    // One bit less than the modulus keeps the encoded number below it. 2048 bits give emBits 2047
    // and emLength 256; 2049 bits also give 256, but in a 257-byte block, so one zero byte goes in
    // front.
    const size_t emLength = (emBits + 7) / 8;
    if (emLength < 2 * kHashLength + 2 || emLength > k) return -1;
    // Expected format (emLength bytes, right-aligned in the k-byte block):
    // maskedDB <emLength - 33> || H <32> || BC, with DB = 00 ... 00 || 01 || salt <32>.
    std::memset(block, 0, k - emLength);
    uint8_t* em = block + (k - emLength);
    const size_t dbLength = emLength - kHashLength - 1;
    uint8_t salt[kSaltLength];
    if (FillRandomBytes(salt, sizeof(salt)) != 0) return -1;
    uint8_t* h = em + dbLength;
    PssHash(h, digest, salt);
    std::memset(em, 0, dbLength);
    em[dbLength - kSaltLength - 1] = 0x01;
    std::memcpy(em + dbLength - kSaltLength, salt, kSaltLength);
    SecureWipe(salt, sizeof(salt));
    const int status = XorMask(em, dbLength, h, kHashLength);
    if (status != 0) return status;
    // This comes after masking, which would otherwise set the bits above emBits. For 2048 bits the
    // shift is 1 and the AND value 0x7F.
    em[0] &= uint8_t(0xff >> (8 * emLength - emBits));
    em[emLength - 1] = 0xbc;
    return 0;
}

int VerifyPssSha256(const uint8_t* block, uint32_t modulusBits, const uint8_t* digest,
                    size_t digestLength, size_t k, uint32_t hashId) {
    if (block == nullptr || digest == nullptr || hashId != RSA_HASH_SHA256 ||
        digestLength != kHashLength || modulusBits < 2) {
        return -1;
    }
    const uint32_t emBits = modulusBits - 1;
    const size_t emLength = (emBits + 7) / 8;
    if (emLength < 2 * kHashLength + 2 || emLength > k) return -1;
    for (size_t i = 0; i < k - emLength; ++i) {
        if (block[i] != 0) return -1;
    }
    const uint8_t* em = block + (k - emLength);
    const uint8_t topMask = uint8_t(0xff << (8 - (8 * emLength - emBits)));
    if (8 * emLength != emBits && (em[0] & topMask) != 0) return -1;
    if (em[emLength - 1] != 0xbc) return -1;
    const size_t dbLength = emLength - kHashLength - 1;
    const uint8_t* h = em + dbLength;
    SecretBytes db(dbLength);
    if (!db.ok()) return -2;
    std::memcpy(db.get(), em, dbLength);
    const int status = XorMask(db.get(), dbLength, h, kHashLength);
    if (status != 0) return status == -2 ? -2 : -1;
    // The encoder cleared these bits after masking, so unmasking leaves mask bits in them; they
    // must go before the zero test.
    db.get()[0] &= uint8_t(0xff >> (8 * emLength - emBits));
    // Zero bytes, then 01 right before a 32-byte salt.
    const size_t separator = dbLength - kSaltLength - 1;
    for (size_t i = 0; i < separator; ++i) {
        if (db.get()[i] != 0) return -1;
    }
    if (db.get()[separator] != 0x01) return -1;
    uint8_t expected[kHashLength];
    // The recovered salt and the caller's digest must lead back to the H stored in the block.
    PssHash(expected, digest, db.get() + separator + 1);
    return SameBytes(expected, h, kHashLength) ? 1 : -1;
}
