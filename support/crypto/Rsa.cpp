/*
 * Performs RSA encryption, decryption, signing and verification on byte strings, and generates key
 * pairs. The four operations follow one path: check the arguments, set up a work area, then run
 * the modular power in KeyOperation. Encryption and signing build the padded block before that
 * step, while decryption and verification take it apart afterwards. Key generation works apart
 * from them, drawing primes until a usable pair turns up. Byte strings hold the most significant
 * byte first, and k is the modulus length in bytes.
 */
#include "support/crypto/Rsa.h"

#include <cstdlib>
#include <cstring>

#include "support/crypto/BigNum.h"
#include "support/crypto/BigNumInternal.h"
#include "support/crypto/SecureWipe.h"

using bninternal::ScopedBn;

namespace {

// Results of the big number calls are compared with kOk directly, so success must have the same
// value in both sets of codes.
constexpr int kOk = 0;
constexpr int kError = -1;
constexpr int kNoMemory = -2;

// padding packs two values: the scheme in the low 16 bits and the hash in the high 16. 0x00040002
// would be scheme 2 with hash 4.
uint32_t SchemeOf(uint32_t padding) {
    return padding & 0xffff;
}
uint32_t HashOf(uint32_t padding) {
    return padding >> 16;
}

// The block and the four numbers of one key operation, wiped and released
// together.
class RsaWork {
public:
    // One zeroed allocation holds the block first and then n, e, x and y, all four with the same
    // capacity. If it fails, the pointers stay null, so callers must test ok() before using them.
    RsaWork(size_t k, size_t exponentLength) {
        const size_t longest = k > exponentLength ? k : exponentLength;
        // The division rounds down and the 2 makes up for it: 129 bytes give 34 words, which is
        // 136 bytes. The exponent counts too, as it may be longer than the modulus.
        capacity_ = uint32_t(longest / 4 + 2);
        // Rounded up to a multiple of 8, like the block size, so that each number starts at an
        // 8-byte boundary of the allocation.
        numberBytes_ = (kBnHeaderSize + size_t(capacity_) * 4 + 7) / 8 * 8;
        blockBytes_ = (k + 7) / 8 * 8 + 8;
        size_ = blockBytes_ + 4 * numberBytes_;
        memory_ = static_cast<uint8_t*>(std::calloc(size_, 1));
        if (memory_ == nullptr) return;
        block = memory_;
        n = BnInitAt(memory_ + blockBytes_, capacity_);
        e = BnInitAt(memory_ + blockBytes_ + numberBytes_, capacity_);
        x = BnInitAt(memory_ + blockBytes_ + 2 * numberBytes_, capacity_);
        y = BnInitAt(memory_ + blockBytes_ + 3 * numberBytes_, capacity_);
    }
    ~RsaWork() {
        if (memory_ != nullptr) {
            SecureWipe(memory_, size_);
            std::free(memory_);
        }
    }
    RsaWork(const RsaWork&) = delete;
    RsaWork& operator=(const RsaWork&) = delete;
    bool ok() const { return memory_ != nullptr; }

    uint8_t* block = nullptr;
    BigNum* n = nullptr;
    BigNum* e = nullptr;
    BigNum* x = nullptr;
    BigNum* y = nullptr;

private:
    uint32_t capacity_ = 0;
    size_t numberBytes_ = 0;
    size_t blockBytes_ = 0;
    size_t size_ = 0;
    uint8_t* memory_ = nullptr;
};

// Checks shared by the four operations.
bool KeyArgumentsOk(const uint8_t* modulus, size_t k, const uint8_t* exponent,
                    size_t exponentLength) {
    // With the most significant byte first, the last byte of the modulus decides whether it is
    // odd.
    if (modulus == nullptr || k == 0 || exponent == nullptr || exponentLength == 0) return false;
    // A zero or even modulus is no RSA modulus (and has no Montgomery form).
    return !IsAllZero(modulus, k) && (modulus[k - 1] & 1) != 0;
}

// out (k bytes) = block ^ exponent mod modulus. The block's value must be
// below the modulus (RFC 8017: representative out of range otherwise).
int KeyOperation(RsaWork& work, const uint8_t* modulus, size_t k, const uint8_t* exponent,
                 size_t exponentLength, const uint8_t* block, size_t blockLength, uint8_t* out) {
    // The inputs are copied into the work numbers before out is written, so block or out may be
    // work.block itself. RsaVerify relies on work.n still holding the modulus afterwards.
    int status = BnFromBytes(modulus, k, work.n);
    if (status == kOk) status = BnFromBytes(exponent, exponentLength, work.e);
    if (status == kOk) status = BnFromBytes(block, blockLength, work.x);
    if (status != kOk) return status;
    // Values are not reduced for the caller: one equal to the modulus is already refused.
    // RsaVerify turns this result into a verdict.
    if (BnCompare(work.x, work.n) >= 0) return kError;
    status = ModExp(work.y, work.x, work.e, work.n);
    if (status != kOk) return status;
    BnToBytes(work.y, k, out);
    return kOk;
}

// Right-aligns the value behind zeros: with k = 4, the single byte 5 becomes {0, 0, 0, 5}. length
// must not exceed k, or the subtraction wraps; both callers check this first.
uint8_t* RawBlock(RsaWork& work, size_t k, const uint8_t* value, size_t length) {
    std::memset(work.block, 0, k - length);
    // RsaEncrypt allows a null message of length 0, which must not reach memcpy.
    if (length != 0) std::memcpy(work.block + (k - length), value, length);
    return work.block;
}

}  // namespace

// output needs room for k bytes whatever the message length. outputLength may be null and is
// written just on success.
int RsaEncrypt(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* publicExponent,
               size_t publicExponentLength, const uint8_t* message, size_t messageLength,
               uint8_t* output, size_t* outputLength) {
    if (!KeyArgumentsOk(modulus, k, publicExponent, publicExponentLength) || output == nullptr ||
        (message == nullptr && messageLength != 0) || messageLength > k) {
        return kError;
    }
    RsaWork work(k, publicExponentLength);
    if (!work.ok()) return kNoMemory;
    int status;
    switch (SchemeOf(padding)) {
        case RSA_PAD_OAEP:
            status = EncodeOaepSha256(work.block, message, messageLength, k, HashOf(padding));
            break;
        case RSA_PAD_PKCS1_ENC:
            status = EncodePkcs1Type2(work.block, message, messageLength, k);
            break;
        // No padding is added, so a message whose value is not below the modulus gets through here
        // and is refused by KeyOperation.
        case RSA_PAD_NONE:
            RawBlock(work, k, message, messageLength);
            status = kOk;
            break;
        default:
            return kError;
    }
    if (status != kOk) return status;
    status =
        KeyOperation(work, modulus, k, publicExponent, publicExponentLength, work.block, k, output);
    if (status != kOk) return status;
    if (outputLength != nullptr) *outputLength = k;
    return kOk;
}

int RsaDecrypt(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* privateExponent,
               size_t privateExponentLength, const uint8_t* cipher, size_t cipherLength,
               uint8_t* output, size_t* outputLength) {
    if (!KeyArgumentsOk(modulus, k, privateExponent, privateExponentLength) || output == nullptr ||
        cipher == nullptr || cipherLength > k) {
        return kError;
    }
    const uint32_t scheme = SchemeOf(padding);
    // Unknown schemes are turned away before any memory is taken or the private exponent is used,
    // so the switch below can treat its default case as the raw scheme.
    if (scheme != RSA_PAD_OAEP && scheme != RSA_PAD_PKCS1_ENC && scheme != RSA_PAD_NONE) {
        return kError;
    }
    if (scheme == RSA_PAD_OAEP && HashOf(padding) != RSA_HASH_SHA256) return kError;
    // A padded ciphertext is exactly k bytes (RFC 8017, 7.1.2 and 7.2.2):
    // one with its leading zero byte dropped is not accepted.
    if (scheme != RSA_PAD_NONE && cipherLength != k) return kError;
    // From here on an unpadded ciphertext may still be shorter than k; KeyOperation reads it as a
    // number, so missing leading zeros do not matter.
    RsaWork work(k, privateExponentLength);
    if (!work.ok()) return kNoMemory;
    int status = KeyOperation(work, modulus, k, privateExponent, privateExponentLength, cipher,
                              cipherLength, work.block);
    if (status != kOk) return status;
    // Remains k for the raw scheme, whose result keeps its leading zeros. For the padded schemes
    // the decoder is given its address, and the value it holds afterwards is reported to the
    // caller.
    size_t length = k;
    switch (scheme) {
        case RSA_PAD_OAEP:
            status = DecodeOaepSha256(output, &length, work.block, k, k, HashOf(padding));
            break;
        case RSA_PAD_PKCS1_ENC:
            status = DecodePkcs1Type2(output, &length, work.block, k, k);
            break;
        default:
            // Copies the full k bytes, so output must be that large even when the value is small.
            std::memcpy(output, work.block, k);
            break;
    }
    if (status != kOk) return status;
    if (outputLength != nullptr) *outputLength = length;
    return kOk;
}

// The caller passes a finished digest; no message is hashed here. signature needs room for k
// bytes, and signatureLength may be null.
int RsaSign(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* privateExponent,
            size_t privateExponentLength, const uint8_t* digest, size_t digestLength,
            uint8_t* signature, size_t* signatureLength) {
    if (!KeyArgumentsOk(modulus, k, privateExponent, privateExponentLength) ||
        signature == nullptr || digest == nullptr || digestLength > k) {
        return kError;
    }
    RsaWork work(k, privateExponentLength);
    if (!work.ok()) return kNoMemory;
    int status;
    switch (SchemeOf(padding)) {
        case RSA_PAD_PKCS1_SIGN:
            status =
                EncodePkcs1SignatureSha256(work.block, k, digest, digestLength, HashOf(padding));
            break;
        case RSA_PAD_PSS: {
            // PSS encoding depends on the exact bit length, so the modulus is loaded here, ahead
            // of KeyOperation, which loads it again. The length cannot be taken from k: 128 bytes
            // with a top byte of 0x01 make 1017 bits, not 1024.
            status = BnFromBytes(modulus, k, work.n);
            if (status != kOk) return status;
            status = EncodePssSha256(work.block, BnBitLength(work.n), digest, digestLength, k,
                                     HashOf(padding));
            break;
        }
        case RSA_PAD_NONE:
            RawBlock(work, k, digest, digestLength);
            status = kOk;
            break;
        default:
            return kError;
    }
    if (status != kOk) return status;
    status = KeyOperation(work, modulus, k, privateExponent, privateExponentLength, work.block, k,
                          signature);
    if (status != kOk) return status;
    if (signatureLength != nullptr) *signatureLength = k;
    return kOk;
}

// Gives two answers: the return value tells whether the check could be carried out, and verdict
// tells whether the signature holds. Error returns leave verdict unwritten, so the caller must
// look at it only after kOk.
int RsaVerify(uint32_t padding, const uint8_t* modulus, size_t k, const uint8_t* publicExponent,
              size_t publicExponentLength, const uint8_t* digest, size_t digestLength,
              const uint8_t* signature, size_t signatureLength, int* verdict) {
    if (!KeyArgumentsOk(modulus, k, publicExponent, publicExponentLength) || digest == nullptr ||
        signature == nullptr || verdict == nullptr || digestLength > k || signatureLength > k) {
        return kError;
    }
    const uint32_t scheme = SchemeOf(padding);
    if (scheme != RSA_PAD_PKCS1_SIGN && scheme != RSA_PAD_PSS && scheme != RSA_PAD_NONE) {
        return kError;
    }
    // The raw scheme uses no hash, so its upper 16 bits are ignored.
    if (scheme != RSA_PAD_NONE && HashOf(padding) != RSA_HASH_SHA256) return kError;
    // A signature is exactly k bytes (RFC 8017, 8.1.2 and 8.2.2): a shorter
    // one is not valid, even when its value with zeros in front would be.
    if (signatureLength != k) {
        *verdict = -1;
        return kOk;
    }
    RsaWork work(k, publicExponentLength);
    if (!work.ok()) return kNoMemory;
    // The recovered block replaces nothing still needed: the signature is read from the caller's
    // buffer and the result goes to work.block for the comparison below.
    const int status = KeyOperation(work, modulus, k, publicExponent, publicExponentLength,
                                    signature, signatureLength, work.block);
    if (status == kError) {
        // A signature value at or above the modulus is simply not valid.
        *verdict = -1;
        return kOk;
    }
    if (status != kOk) return status;
    switch (scheme) {
        case RSA_PAD_PKCS1_SIGN:
            *verdict =
                VerifyPkcs1SignatureSha256(work.block, k, digest, digestLength, HashOf(padding));
            break;
        // The modulus is still in work.n from KeyOperation, so unlike in RsaSign it need not be
        // loaded first.
        case RSA_PAD_PSS:
            *verdict = VerifyPssSha256(work.block, BnBitLength(work.n), digest, digestLength, k,
                                       HashOf(padding));
            break;
        default: {
            // Valid only when the value is the digest with zeros in front.
            const bool zeros = IsAllZero(work.block, k - digestLength);
            // With k = 256 and a 32-byte digest, the first 224 bytes must be zero and the last 32
            // must match. An empty digest matches just a block that is all zeros.
            const bool same = std::memcmp(work.block + k - digestLength, digest, digestLength) == 0;
            *verdict = (zeros && same) ? 1 : -1;
            break;
        }
    }
    return kOk;
}

// --- Key generation ---------------------------------------------------------

namespace {

// Miller-Rabin rounds by modulus size.
int RoundsFor(uint32_t modulusBits) {
    // Random composites pass a round less often as they grow, so larger sizes get by with fewer
    // rounds. The argument is the modulus size, not that of the prime: 512 gives 15 rounds and
    // 1536 gives 5.
    if (modulusBits >= 2048) return 3;
    if (modulusBits >= 1024) return 5;
    if (modulusBits < 240) return 30;
    return 15;
}

// A random prime of exactly `bits` bits. Its top two bits are set so that
// the product of two such primes has exactly twice the bits.
int RandomPrime(BigNum* p, uint32_t bits, int rounds) {
    // p must have capacity for this many words, as they are written directly below.
    const uint32_t words = (bits + 31) / 32;
    for (;;) {
        // Whole words are drawn and then cut to size. For 36 bits that is two words: top is 3, the
        // upper word is masked with 15, and its bits 3 and 2 are set.
        if (BnRandomBits(p, words * 32) != kBnOk) return kError;
        // An even candidate could not be prime at these sizes, so bit 0 is set at once.
        p->words[0] |= 1;
        const uint32_t top = (bits - 1) % 32;
        uint32_t& topWord = p->words[words - 1];
        topWord &= (top == 31) ? 0xffffffffu : ((uint32_t(2) << top) - 1);
        topWord |= uint32_t(1) << top;
        // The bit below the top one, which may sit in the word below.
        const uint32_t second = bits - 2;
        // Both primes are then at least 3/4 of 2^bits, and their product at least 9/16 of 2^(2 *
        // bits), above the half needed for full length. With 33 bits this bit is number 31 of word
        // 0.
        p->words[second / 32] |= uint32_t(1) << (second % 32);
        // BnRandomBits may have trimmed leading zero words before the top bit was set; without
        // this the number would be read too short.
        p->used = words;
        const int status = IsProbablePrime(p, rounds);
        if (status == kBnOk) return kOk;
        // kBnInvalidArgument here means the candidate is not prime, so the loop draws another,
        // with no limit on attempts. Other failures end it, translated to this file's codes.
        if (status != kBnInvalidArgument) return status == kBnNoMemory ? kNoMemory : kError;
    }
}

}  // namespace

// Each of the three buffers must hold modulusBits / 8 bytes, the public exponent's included. They
// and the lengths are written after the last step that can fail, so an error leaves them
// untouched.
int RsaGenerateKeyPair(uint32_t modulusBits, uint8_t* modulus, size_t* modulusLength,
                       uint8_t* publicExponent, size_t* publicExponentLength,
                       uint8_t* privateExponent, size_t* privateExponentLength) {
    if (modulus == nullptr || modulusLength == nullptr || publicExponent == nullptr ||
        publicExponentLength == nullptr || privateExponent == nullptr ||
        privateExponentLength == nullptr || modulusBits % 8 != 0 || modulusBits < 64) {
        return kError;
    }
    const uint32_t half = modulusBits / 2;
    // Room for the modulus with words to spare: 72 bits occupy 3 words and get 6.
    const uint32_t cap = modulusBits / 32 + 4;
    ScopedBn p(cap), q(cap), n(cap), phi(cap), pm1(cap), qm1(cap), e(cap), d(cap), one(cap);
    if (!p.ok() || !q.ok() || !n.ok() || !phi.ok() || !pm1.ok() || !qm1.ok() || !e.ok() ||
        !d.ok() || !one.ok()) {
        return kNoMemory;
    }
    BnSetInt(one.get(), 1);
    BnSetInt(e.get(), 65537);
    const int rounds = RoundsFor(modulusBits);
    for (;;) {
        int status = RandomPrime(p.get(), half, rounds);
        if (status == kOk) status = RandomPrime(q.get(), modulusBits - half, rounds);
        if (status != kOk) return status;
        // Equal primes would make n a square, for which (p - 1)(q - 1) is not the right phi.
        if (BnCompare(p.get(), q.get()) == 0) continue;
        status = BnMul(n.get(), p.get(), q.get());
        if (status == kOk) status = BnSub(pm1.get(), p.get(), one.get());
        if (status == kOk) status = BnSub(qm1.get(), q.get(), one.get());
        if (status == kOk) status = BnMul(phi.get(), pm1.get(), qm1.get());
        if (status != kOk) return status == kBnNoMemory ? kNoMemory : kError;
        // e must be coprime to phi and smaller than it; otherwise draw again.
        if (BnCompare(e.get(), phi.get()) >= 0 || BnGcdIsOne(e.get(), phi.get()) != kBnOk) continue;
        // d is the number for which e * d leaves 1 modulo phi, which makes the two exponents undo
        // each other. When no inverse exists, a new pair of primes is drawn.
        status = BnModInverse(d.get(), e.get(), phi.get());
        if (status == kBnNoInverse) continue;
        if (status != kOk) return status == kBnNoMemory ? kNoMemory : kError;
        break;
    }
    const size_t length = modulusBits / 8;
    BnToBytes(n.get(), length, modulus);
    // Padded in front to the modulus length: for 2048 bits, 65537 is written as 253 zero bytes
    // followed by 1, 0, 1.
    BnToBytes(e.get(), length, publicExponent);
    BnToBytes(d.get(), length, privateExponent);
    *modulusLength = length;
    *publicExponentLength = length;
    *privateExponentLength = length;
    return kOk;
}
