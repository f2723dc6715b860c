/*
 * Computes SHA-224, SHA-256, SHA-384 and SHA-512 over data that may arrive in pieces. A context is
 * set up by an Init, fed by any number of Updates and closed by the matching Final, which pads,
 * writes the digest and wipes the context. Update gathers input into blocks and passes them to a
 * compression function that mixes each one into the chaining state. The two smaller digests share
 * the 32-bit engine and the two larger ones the 64-bit engine; within a pair the start values and
 * the number of state words written out differ.
 */
#include "support/crypto/Sha2.h"

#include <cstring>

#include "support/crypto/SecureWipe.h"

namespace {

// One constant per round, used in order. Each equals the high half of the entry with the same
// index in kK512, as in 0x428a2f98 and 0x428a2f98d728ae22.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The 64-bit engine runs 80 rounds, so this table is longer than kK256 by 16 entries.
constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// These words are the low halves of kInit384, while kInit256 holds the high halves of kInit512.
// Different start values keep a SHA-224 digest from being just a shortened SHA-256 digest.
constexpr uint32_t kInit224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t kInit384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t kInit512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// n must be 1 to 31 here and 1 to 63 in Rotr64: with 0 the left shift would be by the full word
// width, which is undefined. The rounds pass fixed counts within that range.
inline uint32_t Rotr32(uint32_t x, unsigned n) {
    return (x >> n) | (x << (32 - n));
}
inline uint64_t Rotr64(uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// Reading byte by byte gives big-endian words on any host and needs no alignment. The casts come
// before the shifts because a byte would otherwise be promoted to int, and a shift by 24 could
// reach its sign bit. Bytes 01 02 03 04 give 0x01020304.
inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t Load64(const uint8_t* p) {
    return (uint64_t(Load32(p)) << 32) | Load32(p + 4);
}
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// The high half goes first, which keeps the eight bytes big-endian. PadImpl uses this for the
// length field and the 64-bit digests for their words.
inline void Store64(uint8_t* p, uint64_t v) {
    Store32(p, uint32_t(v >> 32));
    Store32(p + 4, uint32_t(v));
}

// One SHA-256 round; the eight working variables rotate by renaming.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                                \
    do {                                                                                          \
        uint32_t t1 =                                                                             \
            h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + (g ^ (e & (f ^ g))) + (k) + (w); \
        uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                                  \
        h = t1 + t2;                                                                              \
    } while (0)

// Message schedule kept as a rolling window of 16 words.
#define SHA256_EXPAND(w, i)                                             \
    (w[(i)&15] +=                                                       \
     (Rotr32(w[((i) + 14) & 15], 17) ^ Rotr32(w[((i) + 14) & 15], 19) ^ \
      (w[((i) + 14) & 15] >> 10)) +                                     \
     w[((i) + 9) & 15] +                                                \
     (Rotr32(w[((i) + 1) & 15], 7) ^ Rotr32(w[((i) + 1) & 15], 18) ^ (w[((i) + 1) & 15] >> 3)))

// Mixes blockCount blocks of 64 bytes into state; a count of 0 changes nothing. The data is only
// read, so it may be the caller's own buffer as well as the block inside a context.
void Compress256(uint32_t* state, const uint8_t* data, size_t blockCount) {
    while (blockCount-- > 0) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = Load32(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Each round changes only the variables in the d and h places, and the next call shifts
        // the names by one instead of moving values. After eight rounds every name is back in its
        // own place, which is why the loops are unrolled by 8. A change to the argument order of
        // one line would break the chain.
        for (int i = 0; i < 16; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, kK256[i + 0], w[i + 0]);
            SHA256_ROUND(h, a, b, c, d, e, f, g, kK256[i + 1], w[i + 1]);
            SHA256_ROUND(g, h, a, b, c, d, e, f, kK256[i + 2], w[i + 2]);
            SHA256_ROUND(f, g, h, a, b, c, d, e, kK256[i + 3], w[i + 3]);
            SHA256_ROUND(e, f, g, h, a, b, c, d, kK256[i + 4], w[i + 4]);
            SHA256_ROUND(d, e, f, g, h, a, b, c, kK256[i + 5], w[i + 5]);
            SHA256_ROUND(c, d, e, f, g, h, a, b, kK256[i + 6], w[i + 6]);
            SHA256_ROUND(b, c, d, e, f, g, h, a, kK256[i + 7], w[i + 7]);
        }
        // From round 16 on the words come from the window, where the slot i & 15 still holds word
        // i - 16. Round 16 adds to w[0] terms made from w[1], w[9] and w[14]. The expansion
        // overwrites its slot, so the rounds must run in order and each word must be expanded
        // once.
        for (int i = 16; i < 64; i += 8) {
            SHA256_ROUND(a, b, c, d, e, f, g, h, kK256[i + 0], SHA256_EXPAND(w, i + 0));
            SHA256_ROUND(h, a, b, c, d, e, f, g, kK256[i + 1], SHA256_EXPAND(w, i + 1));
            SHA256_ROUND(g, h, a, b, c, d, e, f, kK256[i + 2], SHA256_EXPAND(w, i + 2));
            SHA256_ROUND(f, g, h, a, b, c, d, e, kK256[i + 3], SHA256_EXPAND(w, i + 3));
            SHA256_ROUND(e, f, g, h, a, b, c, d, kK256[i + 4], SHA256_EXPAND(w, i + 4));
            SHA256_ROUND(d, e, f, g, h, a, b, c, kK256[i + 5], SHA256_EXPAND(w, i + 5));
            SHA256_ROUND(c, d, e, f, g, h, a, b, kK256[i + 6], SHA256_EXPAND(w, i + 6));
            SHA256_ROUND(b, c, d, e, f, g, h, a, kK256[i + 7], SHA256_EXPAND(w, i + 7));
        }
        // Adding the old state to the result of the rounds makes the step hard to run backwards,
        // and it chains this block to the next. The sums wrap modulo 2^32 by design of the hash.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += 64;
    }
}

// The 64-bit round has the shape of SHA256_ROUND with other rotation counts. g ^ (e & (f ^ g))
// takes the bit of f where e has a 1 and the bit of g where it has a 0; the last term of t2 is the
// majority of a, b and c. The argument w must appear only once in the body, because SHA512_EXPAND
// passed there changes the window each time it is evaluated.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, w)                                                 \
    do {                                                                                           \
        uint64_t t1 =                                                                              \
            h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) + (g ^ (e & (f ^ g))) + (k) + (w); \
        uint64_t t2 = (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) | (c & (a | b))); \
        d += t1;                                                                                   \
        h = t1 + t2;                                                                               \
    } while (0)

// The value is both stored in the window and returned to the round. Index offsets 14, 9 and 1
// stand for the words 2, 7 and 15 places back: for i = 16, slot 14 holds word 14, slot 9 word 9
// and slot 1 word 1.
#define SHA512_EXPAND(w, i)                                             \
    (w[(i)&15] +=                                                       \
     (Rotr64(w[((i) + 14) & 15], 19) ^ Rotr64(w[((i) + 14) & 15], 61) ^ \
      (w[((i) + 14) & 15] >> 6)) +                                      \
     w[((i) + 9) & 15] +                                                \
     (Rotr64(w[((i) + 1) & 15], 1) ^ Rotr64(w[((i) + 1) & 15], 8) ^ (w[((i) + 1) & 15] >> 7)))

// Works like Compress256, but on 128-byte blocks, 64-bit words and 80 rounds.
void Compress512(uint64_t* state, const uint8_t* data, size_t blockCount) {
    while (blockCount-- > 0) {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = Load64(data + 8 * i);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 16; i += 8) {
            SHA512_ROUND(a, b, c, d, e, f, g, h, kK512[i + 0], w[i + 0]);
            SHA512_ROUND(h, a, b, c, d, e, f, g, kK512[i + 1], w[i + 1]);
            SHA512_ROUND(g, h, a, b, c, d, e, f, kK512[i + 2], w[i + 2]);
            SHA512_ROUND(f, g, h, a, b, c, d, e, kK512[i + 3], w[i + 3]);
            SHA512_ROUND(e, f, g, h, a, b, c, d, kK512[i + 4], w[i + 4]);
            SHA512_ROUND(d, e, f, g, h, a, b, c, kK512[i + 5], w[i + 5]);
            SHA512_ROUND(c, d, e, f, g, h, a, b, kK512[i + 6], w[i + 6]);
            SHA512_ROUND(b, c, d, e, f, g, h, a, kK512[i + 7], w[i + 7]);
        }
        // Sixteen rounds have used the block's own words; the other 64 draw theirs from the
        // rolling window, again in groups of eight so that the names line up.
        for (int i = 16; i < 80; i += 8) {
            SHA512_ROUND(a, b, c, d, e, f, g, h, kK512[i + 0], SHA512_EXPAND(w, i + 0));
            SHA512_ROUND(h, a, b, c, d, e, f, g, kK512[i + 1], SHA512_EXPAND(w, i + 1));
            SHA512_ROUND(g, h, a, b, c, d, e, f, kK512[i + 2], SHA512_EXPAND(w, i + 2));
            SHA512_ROUND(f, g, h, a, b, c, d, e, kK512[i + 3], SHA512_EXPAND(w, i + 3));
            SHA512_ROUND(e, f, g, h, a, b, c, d, kK512[i + 4], SHA512_EXPAND(w, i + 4));
            SHA512_ROUND(d, e, f, g, h, a, b, c, kK512[i + 5], SHA512_EXPAND(w, i + 5));
            SHA512_ROUND(c, d, e, f, g, h, a, b, kK512[i + 6], SHA512_EXPAND(w, i + 6));
            SHA512_ROUND(b, c, d, e, f, g, h, a, kK512[i + 7], SHA512_EXPAND(w, i + 7));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += 128;
    }
}

// The streaming logic is the same for both families; only the block size,
// the length-field size and the compression differ.
template <typename Context, typename Word, size_t kBlock,
          void (*Compress)(Word*, const uint8_t*, size_t)>
void UpdateImpl(Context* context, const uint8_t* data, size_t count) {
    // Returning here means that data may be null when count is 0, since no memcpy sees it.
    if (count == 0) return;
    size_t room = kBlock - context->bufferedLength;
    // Between calls bufferedLength stays below kBlock. Input that exactly fills the block does not
    // take this path but is compressed at once, so the buffer is never left full.
    if (count < room) {
        std::memcpy(context->block + context->bufferedLength, data, count);
        context->bufferedLength += uint32_t(count);
        return;
    }
    size_t compressed = 0;
    // With 10 bytes buffered, 200 new ones and 64-byte blocks, room is 54: the buffer is completed
    // and compressed, and 146 bytes remain. Two blocks go straight through and 18 bytes are kept.
    // processedLength grows by 64 + 128 = 192, and 192 + 18 is the full 210.
    if (context->bufferedLength != 0) {
        std::memcpy(context->block + context->bufferedLength, data, room);
        Compress(context->state, context->block, 1);
        data += room;
        count -= room;
        compressed += kBlock;
    }
    // Whole blocks go straight from the caller's data.
    size_t blocks = count / kBlock;
    if (blocks != 0) {
        Compress(context->state, data, blocks);
        data += blocks * kBlock;
        count -= blocks * kBlock;
        compressed += blocks * kBlock;
    }
    // The rest is shorter than a block and starts at the front of the buffer, whose former content
    // has been compressed by now.
    std::memcpy(context->block, data, count);
    context->bufferedLength = uint32_t(count);
    context->processedLength += compressed;
}

// Pads the buffered tail: 0x80, zero bytes, then the message length in bits,
// big-endian, in the last lengthField bytes of the last block.
template <typename Context, typename Word, size_t kBlock, size_t kLengthField,
          void (*Compress)(Word*, const uint8_t*, size_t)>
void PadImpl(Context* context) {
    // processedLength counts only compressed bytes, so the buffered tail has to be added to get
    // the message length.
    const uint64_t totalBytes = context->processedLength + context->bufferedLength;
    const size_t used = context->bufferedLength;
    // The 0x80 byte and the length field must fit behind the tail. With 64-byte blocks and an
    // 8-byte field, 55 bytes fit in one block (55 + 1 + 8 = 64) and 56 need a second. With 128 and
    // 16 the limit is 111. The block array must therefore have room for two blocks.
    const size_t blocks = (used >= kBlock - kLengthField) ? 2 : 1;
    // The zeros also cover position used, so the 0x80 has to be written after them.
    std::memset(context->block + used, 0, blocks * kBlock - used);
    context->block[used] = 0x80;
    uint8_t* end = context->block + blocks * kBlock;
    // Bit length = bytes x 8: the low 64 bits, and for a 128-bit field the
    // three bits shifted out at the top.
    Store64(end - 8, totalBytes << 3);
    // This half is 0 until the message reaches 2^61 bytes, where the shift by 3 above starts to
    // lose bits.
    if (kLengthField == 16) Store64(end - 16, totalBytes >> 61);
    Compress(context->state, context->block, blocks);
}

}  // namespace

// Works on the state alone: processedLength and bufferedLength stay as they are, so a later Final
// does not count these blocks in the message length.
void Sha256Transform(Sha256Context* context, const uint8_t* data, size_t blockCount) {
    Compress256(context->state, data, blockCount);
}

void Sha512Transform(Sha512Context* context, const uint8_t* data, size_t blockCount) {
    Compress512(context->state, data, blockCount);
}

// The block buffer needs no clearing, because Update writes bytes before they are read and PadImpl
// zeroes what lies behind the tail. A context must come through an Init again after Final, which
// wipes the start values as well.
void Sha256Init(Sha256Context* context) {
    context->processedLength = 0;
    context->bufferedLength = 0;
    std::memcpy(context->state, kInit256, sizeof(kInit256));
}

void Sha224Init(Sha256Context* context) {
    context->processedLength = 0;
    context->bufferedLength = 0;
    std::memcpy(context->state, kInit224, sizeof(kInit224));
}

void Sha256Update(Sha256Context* context, const uint8_t* data, size_t count) {
    UpdateImpl<Sha256Context, uint32_t, 64, Compress256>(context, data, count);
}

// Nothing in the streaming depends on the digest size, so the SHA-256 code serves here too.
void Sha224Update(Sha256Context* context, const uint8_t* data, size_t count) {
    Sha256Update(context, data, count);
}

// digest receives 32 bytes, the eight state words in big-endian order. They must be written before
// the wipe, which clears the state along with any buffered message bytes.
void Sha256Final(Sha256Context* context, uint8_t* digest) {
    PadImpl<Sha256Context, uint32_t, 64, 8, Compress256>(context);
    for (int i = 0; i < 8; ++i) Store32(digest + 4 * i, context->state[i]);
    SecureWipe(context, sizeof(*context));
}

// The eighth state word is left out, so digest receives 28 bytes.
void Sha224Final(Sha256Context* context, uint8_t* digest) {
    PadImpl<Sha256Context, uint32_t, 64, 8, Compress256>(context);
    for (int i = 0; i < 7; ++i) Store32(digest + 4 * i, context->state[i]);
    SecureWipe(context, sizeof(*context));
}

void Sha512Init(Sha512Context* context) {
    context->processedLength = 0;
    context->bufferedLength = 0;
    std::memcpy(context->state, kInit512, sizeof(kInit512));
}

void Sha384Init(Sha512Context* context) {
    context->processedLength = 0;
    context->bufferedLength = 0;
    std::memcpy(context->state, kInit384, sizeof(kInit384));
}

void Sha512Update(Sha512Context* context, const uint8_t* data, size_t count) {
    UpdateImpl<Sha512Context, uint64_t, 128, Compress512>(context, data, count);
}

void Sha384Update(Sha512Context* context, const uint8_t* data, size_t count) {
    Sha512Update(context, data, count);
}

// The 16-byte length field makes PadImpl write both halves of the bit length. digest receives 64
// bytes.
void Sha512Final(Sha512Context* context, uint8_t* digest) {
    PadImpl<Sha512Context, uint64_t, 128, 16, Compress512>(context);
    for (int i = 0; i < 8; ++i) Store64(digest + 8 * i, context->state[i]);
    SecureWipe(context, sizeof(*context));
}

// Six of the eight words are written, 48 bytes; the last two are wiped with the context.
void Sha384Final(Sha512Context* context, uint8_t* digest) {
    PadImpl<Sha512Context, uint64_t, 128, 16, Compress512>(context);
    for (int i = 0; i < 6; ++i) Store64(digest + 8 * i, context->state[i]);
    SecureWipe(context, sizeof(*context));
}

// Gives the digest of the segments joined in order, without copying them together: "ab" and "c"
// hash like "abc", so the borders leave no trace in the result. An empty segment adds nothing, and
// a segmentCount of 0 gives the digest of the empty message.
void Sha256Segments(const Sha256Segment* segments, size_t segmentCount, uint8_t* digest) {
    Sha256Context context;
    Sha256Init(&context);
    for (size_t i = 0; i < segmentCount; ++i) {
        Sha256Update(&context, segments[i].data, segments[i].length);
    }
    Sha256Final(&context, digest);
}
