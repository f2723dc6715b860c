/*
 * Fills big numbers with random bits and tests numbers for primality, drawing the test's bases
 * from the same random routine. A candidate goes through a table lookup if it is small, otherwise
 * through trial division and then Miller-Rabin rounds with fresh bases. The answer is a status:
 * kBnOk means probably prime, kBnInvalidArgument not prime, and other codes mean the test could
 * not be carried out.
 */
#include <cstring>

#include "support/crypto/BigNum.h"
#include "support/crypto/BigNumInternal.h"
#include "support/crypto/BigNumWords.h"
#include "support/crypto/Random.h"

using bninternal::ScopedBn;

namespace {

// The 58 primes from 2 to 271, for trial division.
constexpr uint32_t kSmallPrimes[58] = {2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,
                                       41,  43,  47,  53,  59,  61,  67,  71,  73,  79,  83,  89,
                                       97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151,
                                       157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223,
                                       227, 229, 233, 239, 241, 251, 257, 263, 269, 271};

// Long division from the top word down, keeping just the remainder. r stays below divisor, so
// shifting it by 32 fits in 64 bits. Words {5, 1} with divisor 7 give r = 1, then (2^32 + 5) % 7 =
// 2.
uint32_t ModWord(const BigNum* n, uint32_t divisor) {
    uint64_t r = 0;
    for (uint32_t i = n->used; i-- > 0;) r = ((r << 32) | n->words[i]) % divisor;
    return uint32_t(r);
}

}  // namespace

int BnRandomBits(BigNum* number, uint32_t bits) {
    if (number == nullptr) return kBnMissingArgument;
    const uint32_t words = (bits + 31) / 32;
    if (words > number->capacity) return kBnDoesNotFit;
    BnSetZero(number);
    if (words == 0) return kBnOk;
    if (FillRandomBytes(number->words, size_t(words) * 4) != 0) {
        std::memset(number->words, 0, size_t(words) * 4);
        return kBnInexact;
    }
    // For 36 bits, two words are filled and the top one is masked with 15. No top bit is forced,
    // so the value may come out shorter than asked.
    if (bits % 32 != 0) number->words[words - 1] &= (uint32_t(1) << (bits % 32)) - 1;
    number->used = uint32_t(bnwords::Trim(number->words, words));
    return kBnOk;
}

int IsProbablePrime(const BigNum* n, int rounds) {
    if (n == nullptr) return kBnMissingArgument;
    if (n->sign != 0 || n->used == 0) return kBnInvalidArgument;
    // Numbers up to 271 are answered from the table: 1 is not prime, and a
    // small prime is not made composite by dividing by itself.
    if (n->used == 1 && n->words[0] <= 271) {
        for (uint32_t p : kSmallPrimes) {
            if (p == n->words[0]) return kBnOk;
        }
        return kBnInvalidArgument;
    }
    for (uint32_t p : kSmallPrimes) {
        if (ModWord(n, p) == 0) return kBnInvalidArgument;
    }
    const uint32_t cap = 2 * n->used + 2;
    ScopedBn nMinus1(cap), d(cap), a(cap), y(cap), one(cap);
    if (!nMinus1.ok() || !d.ok() || !a.ok() || !y.ok() || !one.ok()) return kBnNoMemory;
    BnSetInt(one.get(), 1);
    BnSub(nMinus1.get(), n, one.get());
    // n - 1 = 2^s d with d odd.
    uint32_t s = 0;
    while (!BnTestBit(nMinus1.get(), int32_t(s))) ++s;
    // Trial division has left n odd, so s is at least 1. For n = 277, 276 = 4 * 69 gives s = 2 and
    // d = 69.
    BnShiftRight(d.get(), nMinus1.get(), s);

    const uint32_t bits = BnBitLength(n);
    const uint32_t topWord = n->words[n->used - 1];
    for (int round = 0; round < rounds; ++round) {
        // A random base below n (its top word reduced modulo n's); bases 0
        // and 1 prove nothing and are drawn again.
        do {
            int status = BnRandomBits(a.get(), bits);
            if (status != kBnOk) return status;
            if (a->used == n->used) {
                // A top word smaller than n's puts a below n. It may become 0, so used is counted
                // again.
                a->words[a->used - 1] %= topWord;
                a->used = uint32_t(bnwords::Trim(a->words, a->used));
            }
        } while (a->used == 0 || (a->used == 1 && a->words[0] < 2));

        int status = ModExp(y.get(), a.get(), d.get(), n);
        if (status != kBnOk) return status;
        if (BnCompare(y.get(), one.get()) == 0 || BnCompare(y.get(), nMinus1.get()) == 0) continue;
        bool passed = false;
        // Squares y up to s - 1 times in search of n - 1. Reaching 1 first reveals a square root
        // of 1 other than 1 and n - 1, which a prime n does not have.
        for (uint32_t i = 1; i < s && !passed; ++i) {
            status = BnMulMod(y.get(), y.get(), y.get(), n);
            if (status != kBnOk) return status;
            if (BnCompare(y.get(), nMinus1.get()) == 0)
                passed = true;
            else if (BnCompare(y.get(), one.get()) == 0)
                return kBnInvalidArgument;
        }
        if (!passed) return kBnInvalidArgument;
    }
    return kBnOk;
}
