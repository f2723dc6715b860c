/*
 * Multiplies and raises to powers modulo an odd number by Montgomery's method, which replaces
 * division by the modulus with multiplications and word shifts. The context functions work on
 * 32-bit words: MontSetup prepares the constants, a MontMul by rSquared brings a value into
 * Montgomery form, MontMul and MontSquare stay in it, and MontReduce leaves it. ModExp builds its
 * own constants on 64-bit limbs with a different R, so values in Montgomery form cannot be
 * exchanged between the two. ModExpSimple reaches the same result through BnMulMod, without
 * Montgomery form. Both exponentiations pass through PrepareExp first, which settles the special
 * cases their loops rely on not seeing.
 */
#include <cstdlib>
#include <cstring>

#include "support/crypto/BigNum.h"
#include "support/crypto/BigNumInternal.h"
#include "support/crypto/BigNumWords.h"

using bninternal::ScopedBn;
using bninternal::SetWords;
using bninternal::WordBuffer;

namespace {

// -x^-1 mod 2^32 for odd x, by Newton's iteration (each step doubles the
// correct low bits; an odd x is its own inverse modulo 8).
uint32_t NegInverse32(uint32_t x) {
    // The starting guess has 3 correct low bits, so four steps give 6, 12, 24 and 48, enough for
    // 32. For x = 3 the first step gives 3 x (2 - 9) = -21, and 3 x -21 = -63, which is 1 modulo
    // 64. The negated result for 3 is 0x55555555.
    uint32_t inverse = x;
    for (int i = 0; i < 4; ++i) inverse *= 2 - x * inverse;
    return 0u - inverse;
}

// The same iteration for 64-bit limbs; it needs a fifth step because four reach just 48 correct
// bits, while five reach 96.
uint64_t NegInverse64(uint64_t x) {
    uint64_t inverse = x;
    for (int i = 0; i < 5; ++i) inverse *= 2 - x * inverse;
    return 0u - inverse;
}

// The zero test comes before words[0] is read. Oddness is essential: an even modulus has no
// inverse modulo a power of two, so n0 would not exist.
bool IsUsableModulus(const BigNum* modulus) {
    return modulus->sign == 0 && !BnIsZero(modulus) && (modulus->words[0] & 1) != 0;
}

// 2^(32 x shiftWords) mod modulus into r.
int PowerOfTwoMod(BigNum* r, size_t shiftWords, const BigNum* modulus) {
    ScopedBn power(uint32_t(shiftWords + 1));
    if (!power.ok()) return kBnNoMemory;
    // Only the top word is set, so the lower words must already be zero in a new number.
    power->words[shiftWords] = 1;
    power->used = uint32_t(shiftWords + 1);
    // The remainder is all that is wanted. kBnInexact just means it is not zero, the normal case
    // here, so it counts as success.
    const int status = BnDivMod(nullptr, r, power.get(), modulus);
    return status == kBnInexact ? kBnOk : status;
}

using u128 = unsigned __int128;

// Montgomery multiplication on 64-bit limbs (the exponentiation's inner
// loop): r = a b 2^(-64 L) mod n, for a, b < n. t holds L + 2 limbs; r may
// alias a or b.
void MontMul64(uint64_t* r, const uint64_t* a, const uint64_t* b, const uint64_t* n, uint64_t n0,
               size_t L, uint64_t* t) {
    // t collects the running sum, and r is written only after the last read of a and b; that is
    // why r may alias them, while t must overlap none of the operands.
    std::memset(t, 0, (L + 2) * 8);
    for (size_t i = 0; i < L; ++i) {
        const uint64_t bi = b[i];
        u128 c = 0;
        for (size_t j = 0; j < L; ++j) {
            // This cannot overflow: the largest product plus a full limb from t and a full carry
            // is (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1.
            c += u128(a[j]) * bi + t[j];
            t[j] = uint64_t(c);
            c >>= 64;
        }
        c += t[L];
        t[L] = uint64_t(c);
        t[L + 1] = uint64_t(c >> 64);
        // m is chosen so that adding m x n makes the lowest limb zero. The sum can then be shifted
        // down one limb without loss, which is why the loop below stores to t[j - 1]; after L
        // rounds the value has been divided by 2^(64 L).
        const uint64_t m = t[0] * n0;
        c = u128(m) * n[0] + t[0];
        c >>= 64;
        for (size_t j = 1; j < L; ++j) {
            c += u128(m) * n[j] + t[j];
            t[j - 1] = uint64_t(c);
            c >>= 64;
        }
        c += t[L];
        t[L - 1] = uint64_t(c);
        t[L] = t[L + 1] + uint64_t(c >> 64);
    }
    // t < 2n: one subtraction at most.
    bool subtract = t[L] != 0;
    // With no overflow limb the comparison runs from the top limb down. If all limbs are equal,
    // subtract stays true, so a value equal to n becomes 0 and the result is below n.
    if (!subtract) {
        subtract = true;
        for (size_t j = L; j-- > 0;) {
            if (t[j] != n[j]) {
                subtract = t[j] > n[j];
                break;
            }
        }
    }
    if (subtract) {
        uint64_t borrow = 0;
        for (size_t j = 0; j < L; ++j) {
            const u128 d = u128(t[j]) - n[j] - borrow;
            r[j] = uint64_t(d);
            // A negative difference wraps and fills the high half with ones, so its low bit is the
            // borrow. A borrow left after the last limb is cancelled by t[L] and can be dropped.
            borrow = uint64_t(d >> 64) & 1;
        }
    } else {
        std::memcpy(r, t, L * 8);
    }
}

// Montgomery squaring: the square first (each cross product once, then
// doubled), then the reduction, which saves a quarter of the products of
// MontMul64. t holds 2 L + 1 limbs; r may alias a.
void MontSqr64(uint64_t* r, const uint64_t* a, const uint64_t* n, uint64_t n0, size_t L,
               uint64_t* t) {
    std::memset(t, 0, (2 * L + 1) * 8);
    // Adds a[i] x a[j] for j > i only. With L = 2 that is the single product a[0] a[1] at limbs 1
    // and 2; the squares later go to limbs 0-1 and 2-3.
    for (size_t i = 0; i + 1 < L; ++i) {
        const uint64_t ai = a[i];
        u128 c = 0;
        for (size_t j = i + 1; j < L; ++j) {
            c += u128(ai) * a[j] + t[i + j];
            t[i + j] = uint64_t(c);
            c >>= 64;
        }
        // Plain assignment is enough, because earlier rows reached no further than limb i + L - 1.
        t[i + L] = uint64_t(c);
    }
    // Double the cross products and add the squares on the diagonal.
    uint64_t top = 0;
    // No bit is lost at the top: twice the cross products is at most the full square, which fits 2
    // L limbs.
    for (size_t i = 0; i < 2 * L; ++i) {
        const uint64_t v = t[i];
        t[i] = (v << 1) | top;
        top = v >> 63;
    }
    u128 c = 0;
    for (size_t i = 0; i < L; ++i) {
        const u128 sq = u128(a[i]) * a[i];
        // Each square covers two limbs, so its halves are added separately and the carry runs on
        // through both into the next pair.
        c += u128(t[2 * i]) + uint64_t(sq);
        t[2 * i] = uint64_t(c);
        c >>= 64;
        c += u128(t[2 * i + 1]) + uint64_t(sq >> 64);
        t[2 * i + 1] = uint64_t(c);
        c >>= 64;
    }
    // Reduce: clear the low L limbs one at a time with multiples of n.
    uint64_t extra = 0;
    for (size_t i = 0; i < L; ++i) {
        const uint64_t m = t[i] * n0;
        u128 carry = 0;
        for (size_t j = 0; j < L; ++j) {
            carry += u128(m) * n[j] + t[i + j];
            t[i + j] = uint64_t(carry);
            carry >>= 64;
        }
        // The carry out of limb i + L belongs to limb i + L + 1, which is the one the next round
        // updates, so extra holds it until then. The last one becomes the overflow limb t[2 L].
        const u128 sum = u128(t[i + L]) + uint64_t(carry) + extra;
        t[i + L] = uint64_t(sum);
        extra = uint64_t(sum >> 64);
    }
    t[2 * L] = extra;
    // t[L, 2L] < 2n: one subtraction at most.
    uint64_t* u = t + L;
    bool subtract = u[L] != 0;
    if (!subtract) {
        subtract = true;
        for (size_t j = L; j-- > 0;) {
            if (u[j] != n[j]) {
                subtract = u[j] > n[j];
                break;
            }
        }
    }
    if (subtract) {
        uint64_t borrow = 0;
        for (size_t j = 0; j < L; ++j) {
            const u128 d = u128(u[j]) - n[j] - borrow;
            r[j] = uint64_t(d);
            borrow = uint64_t(d >> 64) & 1;
        }
    } else {
        std::memcpy(r, u, L * 8);
    }
}

// Packs word pairs into limbs and pads with zeros, so a 3-word number fills two limbs with the
// upper half of the second zero. Words beyond 2 L would be dropped; the callers choose L from the
// modulus and pass values reduced by it.
void ToLimbs(uint64_t* limbs, size_t L, const BigNum* number) {
    for (size_t i = 0; i < L; ++i) {
        const uint64_t low = 2 * i < number->used ? number->words[2 * i] : 0;
        const uint64_t high = 2 * i + 1 < number->used ? number->words[2 * i + 1] : 0;
        limbs[i] = low | (high << 32);
    }
}

// The reverse of ToLimbs; words must have room for 2 L entries, even when the modulus has an odd
// word count.
void FromLimbs(uint32_t* words, const uint64_t* limbs, size_t L) {
    for (size_t i = 0; i < L; ++i) {
        words[2 * i] = uint32_t(limbs[i]);
        words[2 * i + 1] = uint32_t(limbs[i] >> 32);
    }
}

// A wider window saves multiplications in the main loop but doubles the table for each extra bit.
// A 2048-bit exponent gets 6 bits and 32 table entries; a 17-bit one such as 65537 gets 1, which
// is plain square-and-multiply with one entry.
unsigned WindowSize(uint32_t exponentBits) {
    if (exponentBits >= 672) return 6;
    if (exponentBits >= 240) return 5;
    if (exponentBits >= 80) return 4;
    if (exponentBits >= 24) return 3;
    return 1;
}

// Checks shared by both exponentiations; sets r and returns true when the
// result is already known (zero exponent, base 0 modulo m).
int PrepareExp(BigNum* r, const BigNum* base, const BigNum* exponent, const BigNum* modulus,
               BigNum* reducedBase, bool* done) {
    *done = false;
    // The return value is a status; done separately tells the caller that r already holds the
    // answer.
    if (r == nullptr || base == nullptr || exponent == nullptr || modulus == nullptr) {
        return kBnMissingArgument;
    }
    if (!IsUsableModulus(modulus) || (exponent->sign != 0 && !BnIsZero(exponent))) {
        return kBnInvalidArgument;
    }
    // Everything is 0 modulo 1, so even a zero exponent must give 0 there instead of 1. The
    // exponent is tested before the base, so 0^0 gives 1 for larger moduli.
    const bool modulusIsOne = modulus->used == 1 && modulus->words[0] == 1;
    if (BnIsZero(exponent)) {
        *done = true;
        return modulusIsOne ? bninternal::SetZero(r) : BnSetInt(r, 1);
    }
    // A base at or above the modulus, or negative, is reduced into [0, m).
    const int status = BnMod(reducedBase, base, modulus);
    if (status != kBnOk) return status;
    // Modulus 1 with a positive exponent also ends here, since every base reduces to 0.
    if (BnIsZero(reducedBase)) {
        *done = true;
        return bninternal::SetZero(r);
    }
    return kBnOk;
}

}  // namespace

// --- Montgomery context (32-bit words, R = 2^(32 (w + 1))) ------------------

MontContext* MontNew() {
    // Zeroed memory makes both number pointers null, which lets MontSetup and MontFree release
    // them unconditionally.
    return static_cast<MontContext*>(std::calloc(1, sizeof(MontContext)));
}

int MontSetup(MontContext* context, const BigNum* modulus) {
    if (context == nullptr || modulus == nullptr) return kBnMissingArgument;
    if (!IsUsableModulus(modulus)) return kBnInvalidArgument;
    const uint32_t w = uint32_t(bnwords::Trim(modulus->words, modulus->used));
    // A context can be set up again for another modulus. The argument must not be context->modulus
    // itself, because that number is released before the copy is made.
    BnFree(context->modulus);
    BnFree(context->rSquared);
    context->modulus = BnNew(w + 1);
    context->rSquared = BnNew(w + 1);
    if (context->modulus == nullptr || context->rSquared == nullptr) return kBnNoMemory;
    BnCopy(context->modulus, modulus);
    context->bits = 32 * w;
    context->n0 = NegInverse32(modulus->words[0]);
    // R^2 is 2^(32 x 2 (w + 1)); for w = 2, R is 2^96 and the single 1 bit sits in word 6.
    return PowerOfTwoMod(context->rSquared, 2 * (size_t(w) + 1), modulus);
}

void MontFree(MontContext* context) {
    if (context == nullptr) return;
    BnFree(context->modulus);
    BnFree(context->rSquared);
    // The numbers are released first, since wiping the context destroys the pointers to them.
    SecureWipe(context, sizeof(*context));
    std::free(context);
}

int MontReduce(BigNum* r, const BigNum* t, const MontContext* context) {
    if (r == nullptr || t == nullptr || context == nullptr || context->modulus == nullptr) {
        return kBnMissingArgument;
    }
    const BigNum* n = context->modulus;
    const size_t w = n->used;
    const size_t rWords = w + 1;
    // Two words above the double-length value leave room for carries out of the additions.
    const size_t size = 2 * rWords + 2;
    if (bnwords::Trim(t->words, t->used) > 2 * rWords) return kBnInvalidArgument;
    WordBuffer work(size);
    if (!work.ok()) return kBnNoMemory;
    uint32_t* T = work.get();
    std::memcpy(T, t->words, size_t(t->used) * 4);
    // Add multiples of N that clear the low w + 1 words, one word at a time.
    for (size_t i = 0; i < rWords; ++i) {
        // With N[0] = 3, n0 is 0x55555555; for T[i] = 5, m is 0xAAAAAAA9, and 3 m + 5 =
        // 0x200000000, so the word becomes 0 and 2 is carried.
        const uint32_t m = T[i] * context->n0;
        const uint32_t carry = bnwords::MulAdd(T + i, n->words, w, m);
        bnwords::AddWord(T + i + w, T + i + w, size - i - w, carry);
    }
    // Skipping the cleared words is the division by R. For t below R N the quotient is below 2 N,
    // so the loop below subtracts at most once; the test on the higher words catches a value that
    // no longer fits w words.
    uint32_t* result = T + rWords;
    const size_t resultWords = size - rWords;
    while (bnwords::Compare(result, n->words, w) >= 0 ||
           bnwords::Trim(result + w, resultWords - w)) {
        const uint32_t borrow = bnwords::Sub(result, result, n->words, w);
        bnwords::SubWord(result + w, result + w, resultWords - w, borrow);
    }
    return SetWords(r, result, resultWords, 0);
}

int MontMul(BigNum* r, const BigNum* a, const BigNum* b, const MontContext* context) {
    if (r == nullptr || a == nullptr || b == nullptr || context == nullptr) {
        return kBnMissingArgument;
    }
    ScopedBn product(a->used + b->used + 1);
    if (!product.ok()) return kBnNoMemory;
    const int status = BnMul(product.get(), a, b);
    if (status != kBnOk) return status;
    // Only magnitudes matter: a negative operand is treated as its absolute value.
    product->sign = 0;
    return MontReduce(r, product.get(), context);
}

int MontSquare(BigNum* r, const BigNum* a, const MontContext* context) {
    if (r == nullptr || a == nullptr || context == nullptr) return kBnMissingArgument;
    const size_t n = a->used;
    ScopedBn square(uint32_t(2 * n + 1));
    if (!square.ok()) return kBnNoMemory;
    // Square fills the raw words without touching the number's header, so SetWords afterwards
    // records the trimmed length.
    if (n > 0 && !bnwords::Square(square->words, a->words, n)) return kBnNoMemory;
    SetWords(square.get(), square->words, 2 * n, 0);
    return MontReduce(r, square.get(), context);
}

// --- Exponentiation ---------------------------------------------------------

int ModExp(BigNum* r, const BigNum* base, const BigNum* exponent, const BigNum* modulus) {
    if (modulus == nullptr) return kBnMissingArgument;
    // Taken before the modulus is validated; a zero modulus gives w = 0 and is then refused by
    // PrepareExp.
    const size_t w = bnwords::Trim(modulus->words, modulus->used);
    ScopedBn reduced(uint32_t(w + 1));
    if (!reduced.ok()) return kBnNoMemory;
    bool done = false;
    int status = PrepareExp(r, base, exponent, modulus, reduced.get(), &done);
    if (status != kBnOk || done) return status;

    // The work runs on 64-bit limbs with R = 2^(64 L); the result is the
    // same as with any other R.
    const size_t L = (w + 1) / 2;
    const uint32_t expBits = BnBitLength(exponent);
    const unsigned window = WindowSize(expBits);
    const size_t tableSize = size_t(1) << (window - 1);
    // n, base, R^2, acc, square of base, one, t (2 L + 1), table.
    const size_t limbs = 6 * L + (2 * L + 1) + tableSize * L;
    // WordBuffer counts 32-bit words, hence twice the limbs. One block holds every working value,
    // so all of them are wiped together on any return. The scratch area t suits both routines, as
    // 2 L + 1 is at least L + 2 for L of 1 or more.
    WordBuffer memory(2 * limbs);
    if (!memory.ok()) return kBnNoMemory;
    uint64_t* n = reinterpret_cast<uint64_t*>(memory.get());
    uint64_t* b = n + L;
    uint64_t* rr = b + L;
    uint64_t* acc = rr + L;
    uint64_t* b2 = acc + L;
    uint64_t* one = b2 + L;
    uint64_t* t = one + L;
    uint64_t* table = t + 2 * L + 1;

    ScopedBn rSquared(uint32_t(2 * L + 1));
    if (!rSquared.ok()) return kBnNoMemory;
    // 4 L words of 32 bits make 2^(128 L), the square of R = 2^(64 L).
    status = PowerOfTwoMod(rSquared.get(), 4 * L, modulus);
    if (status != kBnOk) return status;
    ToLimbs(n, L, modulus);
    ToLimbs(b, L, reduced.get());
    ToLimbs(rr, L, rSquared.get());
    const uint64_t n0 = NegInverse64(n[0]);

    // Odd powers base^1, base^3, ..., base^(2^window - 1) in Montgomery form.
    MontMul64(table, b, rr, n, n0, L, t);
    if (tableSize > 1) {
        // b2 is the square of the base, so each table entry is the previous one times base^2:
        // entry i holds base^(2 i + 1).
        MontSqr64(b2, table, n, n0, L, t);
        for (size_t i = 1; i < tableSize; ++i) {
            MontMul64(table + i * L, table + (i - 1) * L, b2, n, n0, L, t);
        }
    }

    bool started = false;
    // The exponent is not zero here, so the first bit examined is 1 and acc is filled before any
    // use.
    for (int32_t i = int32_t(expBits) - 1; i >= 0;) {
        if (!BnTestBit(exponent, i)) {
            if (started) MontSqr64(acc, acc, n, n0, L, t);
            --i;
            continue;
        }
        // The longest window of at most `window` bits that ends in a 1 bit.
        int32_t low = i - int32_t(window) + 1;
        // Near the end fewer than window bits remain. Moving low up to a 1 bit then makes the
        // value odd, as the table holds odd powers only.
        if (low < 0) low = 0;
        while (!BnTestBit(exponent, low)) ++low;
        uint32_t value = 0;
        for (int32_t j = i; j >= low; --j) value = (value << 1) | uint32_t(BnTestBit(exponent, j));
        // With a 4-bit window, bits 1101 give value 13 and entry 6, base^13. Bits 1100 shrink to
        // 11, value 3 and entry 1, and the two zeros are handled later as single squarings.
        const uint64_t* power = table + size_t(value >> 1) * L;
        if (started) {
            // One squaring per bit of the window shifts the exponent so far to the left; the
            // multiplication then adds the window's value to it.
            for (int32_t j = i; j >= low; --j) MontSqr64(acc, acc, n, n0, L, t);
            MontMul64(acc, acc, power, n, n0, L, t);
        } else {
            // The first window is copied, which saves squaring and multiplying a 1.
            std::memcpy(acc, power, L * 8);
            started = true;
        }
        i = low - 1;
    }
    // Leave Montgomery form: multiply by plain 1.
    std::memset(one, 0, L * 8);
    one[0] = 1;
    MontMul64(acc, acc, one, n, n0, L, t);
    WordBuffer out(2 * L);
    if (!out.ok()) return kBnNoMemory;
    FromLimbs(out.get(), acc, L);
    // r is written last, so it may be the same number as an input; too small a capacity gives
    // kBnDoesNotFit.
    return SetWords(r, out.get(), 2 * L, 0);
}

int ModExpSimple(BigNum* r, const BigNum* base, const BigNum* exponent, const BigNum* modulus) {
    if (modulus == nullptr) return kBnMissingArgument;
    const uint32_t cap = uint32_t(2 * modulus->used + 2);
    ScopedBn reduced(cap), acc(cap);
    if (!reduced.ok() || !acc.ok()) return kBnNoMemory;
    bool done = false;
    int status = PrepareExp(r, base, exponent, modulus, reduced.get(), &done);
    if (status != kBnOk || done) return status;
    // For exponent 5, binary 101, acc goes from 1 to b, then b^2, then b^4 and b^5.
    BnSetInt(acc.get(), 1);
    for (int32_t i = int32_t(BnBitLength(exponent)) - 1; i >= 0; --i) {
        status = BnMulMod(acc.get(), acc.get(), acc.get(), modulus);
        // A failed squaring skips the multiplication, so its status reaches the check below
        // instead of being overwritten.
        if (status == kBnOk && BnTestBit(exponent, i)) {
            status = BnMulMod(acc.get(), acc.get(), reduced.get(), modulus);
        }
        if (status != kBnOk) return status;
    }
    return BnCopy(r, acc.get());
}
