#include "support/crypto/AesHardware.h"

#if defined(__x86_64__)

#include <emmintrin.h>
#include <wmmintrin.h>

#include "support/crypto/SecureWipe.h"

// Only the functions below are built for the AES instructions (the target
// attribute), so the program as a whole still runs on any x86-64; they are
// reached only after the run-time check.
#define RDSK_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

constexpr int kMaxRounds = 14;
constexpr size_t kLanes = 8;  // blocks in flight: hides the instructions' latency

// One round key: our schedule keeps it as four words with the first key
// byte most significant; the instructions take the sixteen bytes in order,
// so each 32-bit lane of the little-endian load is byte-swapped.
RDSK_AES_TARGET inline __m128i LoadRoundKey(const uint32_t* words) {
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(k, 0xB1), 0xB1);      // swap the 16-bit halves
    return _mm_or_si128(_mm_slli_epi16(k, 8), _mm_srli_epi16(k, 8));  // then the bytes in each
}

RDSK_AES_TARGET void LoadRoundKeys(const uint32_t* schedule, int rounds, __m128i* keys) {
    for (int r = 0; r <= rounds; ++r) keys[r] = LoadRoundKey(schedule + 4 * r);
}

// One block with the round keys taken from the schedule as it goes: for the
// few blocks that do not fill a group, no copy of the keys is made at all.
RDSK_AES_TARGET inline __m128i EncryptOne(const uint32_t* schedule, int rounds, __m128i b) {
    b = _mm_xor_si128(b, LoadRoundKey(schedule));
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, LoadRoundKey(schedule + 4 * r));
    return _mm_aesenclast_si128(b, LoadRoundKey(schedule + 4 * rounds));
}

RDSK_AES_TARGET inline __m128i DecryptOne(const uint32_t* schedule, int rounds, __m128i b) {
    b = _mm_xor_si128(b, LoadRoundKey(schedule));
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, LoadRoundKey(schedule + 4 * r));
    return _mm_aesdeclast_si128(b, LoadRoundKey(schedule + 4 * rounds));
}

RDSK_AES_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

RDSK_AES_TARGET inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

bool AesHardwareCpuSupport() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

RDSK_AES_TARGET void AesHardwareEncryptBlocks(const uint32_t* schedule, int rounds,
                                              const uint8_t* input, uint8_t* output, size_t count) {
    size_t i = 0;
    if (count >= kLanes) {
        __m128i keys[kMaxRounds + 1];
        LoadRoundKeys(schedule, rounds, keys);
        // Every block of a group is loaded before any is stored, so the same
        // buffer can be input and output.
        for (; i + kLanes <= count; i += kLanes) {
            const uint8_t* in = input + 16 * i;
            uint8_t* out = output + 16 * i;
            __m128i b[kLanes];
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(Load(in + 16 * j), keys[0]);
            for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
                for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesenc_si128(b[j], keys[r]);
            }
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                Store(out + 16 * j, _mm_aesenclast_si128(b[j], keys[rounds]));
        }
        SecureWipe(keys, sizeof(keys));
    }
    for (; i < count; ++i)
        Store(output + 16 * i, EncryptOne(schedule, rounds, Load(input + 16 * i)));
}

RDSK_AES_TARGET void AesHardwareDecryptBlocks(const uint32_t* schedule, int rounds,
                                              const uint8_t* input, uint8_t* output, size_t count) {
    // Our decryption schedule is already the equivalent inverse cipher's:
    // the round keys last to first, the inner ones through InvMixColumns.
    size_t i = 0;
    if (count >= kLanes) {
        __m128i keys[kMaxRounds + 1];
        LoadRoundKeys(schedule, rounds, keys);
        for (; i + kLanes <= count; i += kLanes) {
            const uint8_t* in = input + 16 * i;
            uint8_t* out = output + 16 * i;
            __m128i b[kLanes];
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_xor_si128(Load(in + 16 * j), keys[0]);
            for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
                for (size_t j = 0; j < kLanes; ++j) b[j] = _mm_aesdec_si128(b[j], keys[r]);
            }
#pragma GCC unroll 8
            for (size_t j = 0; j < kLanes; ++j)
                Store(out + 16 * j, _mm_aesdeclast_si128(b[j], keys[rounds]));
        }
        SecureWipe(keys, sizeof(keys));
    }
    for (; i < count; ++i)
        Store(output + 16 * i, DecryptOne(schedule, rounds, Load(input + 16 * i)));
}

#else

bool AesHardwareCpuSupport() {
    return false;
}

#endif
