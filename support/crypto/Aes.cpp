/*
 * Turns a raw AES key into a schedule of round keys and runs 16-byte blocks through it. Callers
 * expand the key once, keep the returned round count, and pass both to the block functions.
 * Encryption and decryption need different schedules, so each must come from its own expand
 * function. Each block call picks the CPU instructions or the lookup tables anew. The tables are
 * built at compile time, and the only state that changes at run time is one atomic switch.
 */
#include "support/crypto/Aes.h"

#include <atomic>

#include "support/crypto/AesHardware.h"
#include "support/crypto/SecureWipe.h"

namespace {

// The tables are computed at compile time from the field arithmetic of
// GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Xtime(uint8_t x) {
    // Doubling in the field. When the top bit is set, the shift pushes it out of the byte and 0x1b
    // replaces the lost x^8 term: 0x80 becomes 0x00 ^ 0x1b = 0x1b.
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add multiplication with XOR as the addition: a is doubled for each bit of b and added
// where the bit is set. For b = 3 the result is a ^ Xtime(a).
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t result = 0;
    while (b != 0) {
        if (b & 1) result ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return result;
}

struct ByteTable {
    uint8_t v[256];
};
struct WordTable {
    uint32_t v[256];
};

constexpr ByteTable MakeSbox() {
    ByteTable box{};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse (0 maps to 0), then the affine transform.
        uint8_t inverse = 0;
        // Tries each candidate until the product is 1. The x != 0 test skips the search for zero,
        // which has no inverse, and leaves inverse at 0.
        for (int y = 1; y < 256 && x != 0; ++y) {
            if (GfMul(uint8_t(x), uint8_t(y)) == 1) {
                inverse = uint8_t(y);
                break;
            }
        }
        uint8_t s = inverse;
        uint8_t r = inverse;
        // XORs the inverse with its own left rotations by 1 to 4 bits. For x = 1 the inverse is 1,
        // the XOR gives 1 ^ 2 ^ 4 ^ 8 ^ 16 = 0x1f, and the entry becomes 0x1f ^ 0x63 = 0x7c.
        for (int i = 0; i < 4; ++i) {
            r = uint8_t((r << 1) | (r >> 7));
            s ^= r;
        }
        box.v[x] = uint8_t(s ^ 0x63);
    }
    return box;
}

constexpr ByteTable kSbox = MakeSbox();

constexpr ByteTable MakeInverseSbox() {
    ByteTable box{};
    // The S-box is a permutation of the 256 byte values, so this fills every entry exactly once.
    for (int x = 0; x < 256; ++x) box.v[kSbox.v[x]] = uint8_t(x);
    return box;
}

constexpr ByteTable kInvSbox = MakeInverseSbox();

constexpr uint32_t Rotr8(uint32_t w, int times) {
    for (int i = 0; i < times; ++i) w = (w >> 8) | (w << 24);
    return w;
}

// Te0[x] = (2s, s, s, 3s) with s = S[x], most significant byte first; Te1..Te3
// are the same words rotated right by one, two and three bytes.
constexpr WordTable MakeTe(int rotation) {
    WordTable t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSbox.v[x];
        // One lookup does SubBytes and one byte's share of MixColumns. For x = 0, s is 0x63, 2s is
        // 0xc6 and 3s is 0xa5, so the unrotated word is 0xc66363a5.
        const uint32_t w =
            (uint32_t(GfMul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | GfMul(s, 3);
        t.v[x] = Rotr8(w, rotation);
    }
    return t;
}

// Td0[x] = (14s, 9s, 13s, 11s) with s = InvS[x].
constexpr WordTable MakeTd(int rotation) {
    WordTable t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kInvSbox.v[x];
        // The InvSubBytes and InvMixColumns counterpart. For x = 0, s is 0x52 and the unrotated
        // word is 0x51f4a750.
        const uint32_t w = (uint32_t(GfMul(s, 14)) << 24) | (uint32_t(GfMul(s, 9)) << 16) |
                           (uint32_t(GfMul(s, 13)) << 8) | GfMul(s, 11);
        t.v[x] = Rotr8(w, rotation);
    }
    return t;
}

// One table per byte position in a column, so a round needs no rotations at run time. Each takes 1
// KB, 8 KB for all eight.
constexpr WordTable kTe0 = MakeTe(0);
constexpr WordTable kTe1 = MakeTe(1);
constexpr WordTable kTe2 = MakeTe(2);
constexpr WordTable kTe3 = MakeTe(3);
constexpr WordTable kTd0 = MakeTd(0);
constexpr WordTable kTd1 = MakeTd(1);
constexpr WordTable kTd2 = MakeTd(2);
constexpr WordTable kTd3 = MakeTd(3);

// Powers of two in the field, placed in the top byte; after 0x80 the doubling wraps to 0x1b and
// 0x36. Ten entries suffice: 128-bit keys use the most, reaching index 40 / 4 - 1 = 9.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

// Puts the first byte in the top bits whatever the host's byte order. The tables and the round
// keys rely on this layout.
inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t SubWord(uint32_t w) {
    return (uint32_t(kSbox.v[w >> 24]) << 24) | (uint32_t(kSbox.v[(w >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox.v[(w >> 8) & 0xff]) << 8) | kSbox.v[w & 0xff];
}

inline uint32_t RotWord(uint32_t w) {
    return (w << 8) | (w >> 24);
}

// InvMixColumns of one round-key word through the decryption tables:
// Td[S[b]] undoes the S-box the tables include.
inline uint32_t InvMixWord(uint32_t w) {
    return kTd0.v[kSbox.v[w >> 24]] ^ kTd1.v[kSbox.v[(w >> 16) & 0xff]] ^
           kTd2.v[kSbox.v[(w >> 8) & 0xff]] ^ kTd3.v[kSbox.v[w & 0xff]];
}

// One block through the tables (defined below).
void PortableEncryptBlock(const uint32_t* rk, int rounds, const uint8_t* input, uint8_t* output);
void PortableDecryptBlock(const uint32_t* rk, int rounds, const uint8_t* input, uint8_t* output);

// Relaxed order is enough, because no other data is published through this flag and both
// implementations give the same bytes.
std::atomic<bool> g_hardwareAllowed{true};

}  // namespace

// Fills 4 * (rounds + 1) words, so the schedule needs room for 44, 52 or 60 of them. An
// unsupported size returns 0 before anything is written.
int AesExpandEncryptKey(uint32_t* schedule, const uint8_t* key, int keyBits) {
    int nk;
    int rounds;
    switch (keyBits) {
        case 128:
            nk = 4;
            rounds = 10;
            break;
        case 192:
            nk = 6;
            rounds = 12;
            break;
        case 256:
            nk = 8;
            rounds = 14;
            break;
        default:
            return 0;
    }
    const int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i) schedule[i] = Load32(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t temp = schedule[i - 1];
        if (i % nk == 0) {
            // At the start of each key-length group the previous word is rotated, substituted and
            // mixed with a round constant, which breaks the symmetry between rounds.
            temp = SubWord(RotWord(temp)) ^ kRcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            // Reached only for 256-bit keys: words 12, 20, 28 and so on get an extra substitution,
            // without rotation or constant.
            temp = SubWord(temp);
        }
        schedule[i] = schedule[i - nk] ^ temp;
    }
    return rounds;
}

int AesExpandDecryptKey(uint32_t* schedule, const uint8_t* key, int keyBits) {
    const int rounds = AesExpandEncryptKey(schedule, key, keyBits);
    if (rounds == 0) return 0;
    // Reverse the order of the round keys (four words each).
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        // Swaps whole round keys but keeps the word order inside each. With 10 rounds the middle
        // key, words 20 to 23, stays where it is.
        for (int k = 0; k < 4; ++k) {
            const uint32_t t = schedule[i + k];
            schedule[i + k] = schedule[j + k];
            schedule[j + k] = t;
        }
    }
    // The decryption rounds apply InvMixColumns to the state before adding the key, so the inner
    // keys must have had the same transform. The first and last keys are added outside those
    // rounds and stay as they are; for 14 rounds, words 4 to 55 change.
    for (int i = 4; i < 4 * rounds; ++i) schedule[i] = InvMixWord(schedule[i]);
    return rounds;
}

bool AesHardwareAvailable() {
    // The CPU is asked once, on the first call; initialisation of a local static is thread-safe.
    static const bool available = AesHardwareCpuSupport();
    return available;
}

bool AesHardwareInUse() {
    return g_hardwareAllowed.load(std::memory_order_relaxed) && AesHardwareAvailable();
}

void AesAllowHardware(bool allowed) {
    g_hardwareAllowed.store(allowed, std::memory_order_relaxed);
}

#if defined(__x86_64__)
namespace {

// The instructions take the three standard round counts only; anything else
// stays on the tables, which behave as they always did.
bool UseHardware(int rounds) {
    // The round count also bounds the hardware code's local array, which holds at most 15 round
    // keys.
    return (rounds == 10 || rounds == 12 || rounds == 14) && AesHardwareInUse();
}

}  // namespace
#endif

// The implementation is chosen once per call, so all blocks of one call take the same path even if
// the switch changes meanwhile.
void AesEcbEncryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* input,
                         uint8_t* output, size_t count) {
    if (count == 0) return;
#if defined(__x86_64__)
    if (UseHardware(rounds)) {
        AesHardwareEncryptBlocks(schedule, rounds, input, output, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        PortableEncryptBlock(schedule, rounds, input + 16 * i, output + 16 * i);
}

void AesEcbDecryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* input,
                         uint8_t* output, size_t count) {
    if (count == 0) return;
#if defined(__x86_64__)
    if (UseHardware(rounds)) {
        AesHardwareDecryptBlocks(schedule, rounds, input, output, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        PortableDecryptBlock(schedule, rounds, input + 16 * i, output + 16 * i);
}

void AesEncryptBlock(const uint32_t* schedule, int rounds, const uint8_t* input, uint8_t* output) {
    AesEcbEncryptBlocks(schedule, rounds, input, output, 1);
}

void AesDecryptBlock(const uint32_t* schedule, int rounds, const uint8_t* input, uint8_t* output) {
    AesEcbDecryptBlocks(schedule, rounds, input, output, 1);
}

namespace {

// The state is four column words. All 16 input bytes are read before any output is written, so
// both may be the same buffer.
void PortableEncryptBlock(const uint32_t* rk, int rounds, const uint8_t* input, uint8_t* output) {
    uint32_t s0 = Load32(input) ^ rk[0];
    uint32_t s1 = Load32(input + 4) ^ rk[1];
    uint32_t s2 = Load32(input + 8) ^ rk[2];
    uint32_t s3 = Load32(input + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // ShiftRows happens through the choice of words: column 0 takes its bytes from s0, s1, s2
        // and s3, and the next column starts one word later.
        t0 = kTe0.v[s0 >> 24] ^ kTe1.v[(s1 >> 16) & 0xff] ^ kTe2.v[(s2 >> 8) & 0xff] ^
             kTe3.v[s3 & 0xff] ^ rk[0];
        t1 = kTe0.v[s1 >> 24] ^ kTe1.v[(s2 >> 16) & 0xff] ^ kTe2.v[(s3 >> 8) & 0xff] ^
             kTe3.v[s0 & 0xff] ^ rk[1];
        t2 = kTe0.v[s2 >> 24] ^ kTe1.v[(s3 >> 16) & 0xff] ^ kTe2.v[(s0 >> 8) & 0xff] ^
             kTe3.v[s1 & 0xff] ^ rk[2];
        t3 = kTe0.v[s3 >> 24] ^ kTe1.v[(s0 >> 16) & 0xff] ^ kTe2.v[(s1 >> 8) & 0xff] ^
             kTe3.v[s2 & 0xff] ^ rk[3];
        // The new columns replace the old ones only now, because each of the four lookups above
        // reads all the old words.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // Last round: SubBytes, ShiftRows and AddRoundKey, without MixColumns.
    const uint8_t* S = kSbox.v;
    t0 = (uint32_t(S[s0 >> 24]) << 24) ^ (uint32_t(S[(s1 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s2 >> 8) & 0xff]) << 8) ^ S[s3 & 0xff] ^ rk[0];
    t1 = (uint32_t(S[s1 >> 24]) << 24) ^ (uint32_t(S[(s2 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s3 >> 8) & 0xff]) << 8) ^ S[s0 & 0xff] ^ rk[1];
    t2 = (uint32_t(S[s2 >> 24]) << 24) ^ (uint32_t(S[(s3 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s0 >> 8) & 0xff]) << 8) ^ S[s1 & 0xff] ^ rk[2];
    t3 = (uint32_t(S[s3 >> 24]) << 24) ^ (uint32_t(S[(s0 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s1 >> 8) & 0xff]) << 8) ^ S[s2 & 0xff] ^ rk[3];
    Store32(output, t0);
    Store32(output + 4, t1);
    Store32(output + 8, t2);
    Store32(output + 12, t3);
}

// Needs the schedule from AesExpandDecryptKey; with the encryption schedule the result would be
// wrong.
void PortableDecryptBlock(const uint32_t* rk, int rounds, const uint8_t* input, uint8_t* output) {
    uint32_t s0 = Load32(input) ^ rk[0];
    uint32_t s1 = Load32(input + 4) ^ rk[1];
    uint32_t s2 = Load32(input + 8) ^ rk[2];
    uint32_t s3 = Load32(input + 12) ^ rk[3];
    uint32_t t0, t1, t2, t3;
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // InvShiftRows moves bytes the other way, so the source words run s0, s3, s2, s1 instead
        // of s0, s1, s2, s3.
        t0 = kTd0.v[s0 >> 24] ^ kTd1.v[(s3 >> 16) & 0xff] ^ kTd2.v[(s2 >> 8) & 0xff] ^
             kTd3.v[s1 & 0xff] ^ rk[0];
        t1 = kTd0.v[s1 >> 24] ^ kTd1.v[(s0 >> 16) & 0xff] ^ kTd2.v[(s3 >> 8) & 0xff] ^
             kTd3.v[s2 & 0xff] ^ rk[1];
        t2 = kTd0.v[s2 >> 24] ^ kTd1.v[(s1 >> 16) & 0xff] ^ kTd2.v[(s0 >> 8) & 0xff] ^
             kTd3.v[s3 & 0xff] ^ rk[2];
        t3 = kTd0.v[s3 >> 24] ^ kTd1.v[(s2 >> 16) & 0xff] ^ kTd2.v[(s1 >> 8) & 0xff] ^
             kTd3.v[s0 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The last round uses the plain inverse S-box, since it has no InvMixColumns step.
    const uint8_t* S = kInvSbox.v;
    t0 = (uint32_t(S[s0 >> 24]) << 24) ^ (uint32_t(S[(s3 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s2 >> 8) & 0xff]) << 8) ^ S[s1 & 0xff] ^ rk[0];
    t1 = (uint32_t(S[s1 >> 24]) << 24) ^ (uint32_t(S[(s0 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s3 >> 8) & 0xff]) << 8) ^ S[s2 & 0xff] ^ rk[1];
    t2 = (uint32_t(S[s2 >> 24]) << 24) ^ (uint32_t(S[(s1 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s0 >> 8) & 0xff]) << 8) ^ S[s3 & 0xff] ^ rk[2];
    t3 = (uint32_t(S[s3 >> 24]) << 24) ^ (uint32_t(S[(s2 >> 16) & 0xff]) << 16) ^
         (uint32_t(S[(s1 >> 8) & 0xff]) << 8) ^ S[s0 & 0xff] ^ rk[3];
    Store32(output, t0);
    Store32(output + 4, t1);
    Store32(output + 8, t2);
    Store32(output + 12, t3);
}

// The wrappers below pass only 128, 192 or 256, so the expansion can't return 0 here.
int EncryptOne(uint8_t* output, const uint8_t* input, const uint8_t* key, int keyBits) {
    uint32_t schedule[kAesMaxScheduleWords];
    const int rounds = AesExpandEncryptKey(schedule, key, keyBits);
    AesEncryptBlock(schedule, rounds, input, output);
    // The schedule contains the raw key in its first words, so it must not stay behind on the
    // stack.
    SecureWipe(schedule, sizeof(schedule));
    return 0;
}

int DecryptOne(uint8_t* output, const uint8_t* input, const uint8_t* key, int keyBits) {
    uint32_t schedule[kAesMaxScheduleWords];
    const int rounds = AesExpandDecryptKey(schedule, key, keyBits);
    AesDecryptBlock(schedule, rounds, input, output);
    SecureWipe(schedule, sizeof(schedule));
    return 0;
}

}  // namespace

// The output comes first here, unlike in AesEncryptBlock. These wrappers expand the key on every
// call, so for many blocks under one key it is cheaper to expand once and use the ECB functions.
int Aes128EncryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key) {
    return EncryptOne(output, input, key, 128);
}
int Aes192EncryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key) {
    return EncryptOne(output, input, key, 192);
}
int Aes256EncryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key) {
    return EncryptOne(output, input, key, 256);
}
int Aes128DecryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key) {
    return DecryptOne(output, input, key, 128);
}
int Aes192DecryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key) {
    return DecryptOne(output, input, key, 192);
}
int Aes256DecryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key) {
    return DecryptOne(output, input, key, 256);
}
