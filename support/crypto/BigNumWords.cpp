/*
 * Does multi-word arithmetic on 32-bit words, passing carries and borrows through 64-bit
 * intermediates. Short loops that add, subtract or multiply by one word are the base on which
 * schoolbook products, Karatsuba and long division are built. Multiply and Square choose the
 * method by operand size and own the scratch area, which the Karatsuba recursion divides among its
 * levels. Word counts and non-overlapping results are preconditions that the caller has to meet.
 */
#include "support/crypto/BigNumWords.h"

#include <cstdlib>
#include <cstring>

#include "support/crypto/SecureWipe.h"

namespace bnwords {

namespace {

// The Karatsuba paths work in one scratch area of this size per call.
constexpr size_t kScratchBytes = 0x6000;
constexpr size_t kScratchWords = kScratchBytes / 4;
constexpr size_t kKaratsubaFloor = 16;

// Words of scratch the recursion below needs for operands of n words.
size_t ScratchNeeded(size_t n) {
    // The half-size calls of a level run one after another in the same space, so each level counts
    // once. A level uses 3n + 1 words and 3n + 2 are counted: n = 64 needs 194 + 98 = 292.
    size_t total = 0;
    while (n > kKaratsubaFloor && n % 2 == 0) {
        total += 3 * n + 2;
        n /= 2;
    }
    return total;
}

// Splits both operands into halves of h words and gets by with three half-size products instead of
// four. r must not overlap a or b, because they are still read after the first product is written
// to r.
void KaratsubaMul(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n, uint32_t* scratch) {
    if (n <= kKaratsubaFloor || n % 2 != 0) {
        MulSchool(r, a, n, b, n);
        return;
    }
    const size_t h = n / 2;
    uint32_t* da = scratch;
    uint32_t* db = da + h;
    uint32_t* mid = db + h;        // n + 1 words
    uint32_t* prod = mid + n + 1;  // n words
    uint32_t* next = prod + n;

    // da = |a0 - a1|, db = |b1 - b0|, remembering the signs.
    bool negative = false;
    // Absolute differences fit in h words; each swapped subtraction flips the sign of their
    // product.
    if (Compare(a, a + h, h) >= 0) {
        Sub(da, a, a + h, h);
    } else {
        Sub(da, a + h, a, h);
        negative = !negative;
    }
    if (Compare(b + h, b, h) >= 0) {
        Sub(db, b + h, b, h);
    } else {
        Sub(db, b, b + h, h);
        negative = !negative;
    }
    KaratsubaMul(r, a, b, h, next);              // z0 = a0 b0 in r[0, n)
    KaratsubaMul(r + n, a + h, b + h, h, next);  // z2 = a1 b1 in r[n, 2n)
    KaratsubaMul(prod, da, db, h, next);         // (a0 - a1)(b1 - b0)

    // mid = z0 + z2 +/- prod = a0 b1 + a1 b0 (never negative).
    mid[n] = Add(mid, r, r + n, n);
    // With a0 = 3, a1 = 1, b0 = 5, b1 = 2 the product is 2 * -3, so negative is set and mid = 15 +
    // 2 - 6 = 11, which is 3 * 2 + 1 * 5. Word n of mid is there because the sum can outgrow n
    // words.
    if (negative) {
        mid[n] -= Sub(mid, mid, prod, n);
    } else {
        mid[n] += Add(mid, mid, prod, n);
    }
    // The middle term belongs h words up, where it overlaps both z0 and z2, so it had to be
    // complete in mid before r changes. The carry then runs through the remaining n - h - 1 words
    // of r.
    const uint32_t carry = Add(r + h, r + h, mid, n + 1);
    AddWord(r + h + n + 1, r + h + n + 1, n - h - 1, carry);
}

// Same split as KaratsubaMul, but a squared difference has no sign to remember, so the middle term
// is always a subtraction. For a0 = 3 and a1 = 1 it is 9 + 1 - 4 = 6.
void KaratsubaSquare(uint32_t* r, const uint32_t* a, size_t n, uint32_t* scratch) {
    if (n <= kKaratsubaFloor || n % 2 != 0) {
        SquareSchool(r, a, n);
        return;
    }
    const size_t h = n / 2;
    uint32_t* da = scratch;
    uint32_t* mid = da + 2 * h;    // n + 1 words (da takes h, h spare)
    uint32_t* prod = mid + n + 1;  // n words
    uint32_t* next = prod + n;

    if (Compare(a, a + h, h) >= 0) {
        Sub(da, a, a + h, h);
    } else {
        Sub(da, a + h, a, h);
    }
    KaratsubaSquare(r, a, h, next);
    KaratsubaSquare(r + n, a + h, h, next);
    KaratsubaSquare(prod, da, h, next);

    // mid = a0^2 + a1^2 - (a0 - a1)^2 = 2 a0 a1.
    mid[n] = Add(mid, r, r + n, n);
    mid[n] -= Sub(mid, mid, prod, n);
    const uint32_t carry = Add(r + h, r + h, mid, n + 1);
    AddWord(r + h + n + 1, r + h + n + 1, n - h - 1, carry);
}

// One scratch area per call, wiped before it is released (it held key material).
class Scratch {
public:
    Scratch() : words_(static_cast<uint32_t*>(std::malloc(kScratchBytes))) {}
    ~Scratch() {
        if (words_ != nullptr) {
            SecureWipe(words_, kScratchBytes);
            std::free(words_);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    uint32_t* get() const { return words_; }

private:
    uint32_t* words_;
};

}  // namespace

uint32_t Add(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n) {
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += uint64_t(a[i]) + b[i];
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t AddWord(uint32_t* r, const uint32_t* a, size_t n, uint32_t word) {
    uint64_t carry = word;
    for (size_t i = 0; i < n; ++i) {
        carry += a[i];
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t Sub(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n) {
    uint32_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        // A negative difference wraps to the top of the 64-bit range, so bit 63 is the borrow: 0 -
        // 1 stores 0xffffffff and borrows 1.
        const uint64_t d = uint64_t(a[i]) - b[i] - borrow;
        r[i] = uint32_t(d);
        borrow = uint32_t(d >> 63);
    }
    return borrow;
}

uint32_t SubWord(uint32_t* r, const uint32_t* a, size_t n, uint32_t word) {
    // The whole word is taken from the first position; after that borrow is 0 or 1.
    uint32_t borrow = word;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t d = uint64_t(a[i]) - borrow;
        r[i] = uint32_t(d);
        borrow = uint32_t(d >> 63);
    }
    return borrow;
}

uint32_t ShiftLeft(uint32_t* r, const uint32_t* a, size_t n, unsigned bits) {
    // Zero is handled apart because the loop would shift a 32-bit word by 32, which is undefined.
    if (bits == 0) {
        std::memmove(r, a, n * 4);
        return 0;
    }
    uint32_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        // Read before r[i] is written, so r may be a itself, as SquareSchool needs.
        const uint32_t w = a[i];
        r[i] = (w << bits) | out;
        out = w >> (32 - bits);
    }
    return out;
}

void ShiftRight(uint32_t* r, const uint32_t* a, size_t n, unsigned bits) {
    if (bits == 0) {
        std::memmove(r, a, n * 4);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // Going upwards, word i + 1 is read before it is overwritten, so this also works in place.
        const uint32_t high = (i + 1 < n) ? a[i + 1] << (32 - bits) : 0;
        r[i] = (a[i] >> bits) | high;
    }
}

uint32_t MulAdd(uint32_t* r, const uint32_t* a, size_t n, uint32_t word) {
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so the sum cannot
        // overflow.
        carry += uint64_t(a[i]) * word + r[i];
        r[i] = uint32_t(carry);
        carry >>= 32;
    }
    return uint32_t(carry);
}

uint32_t MulSub(uint32_t* r, const uint32_t* a, size_t n, uint32_t word) {
    // carry belongs to the product and borrow to the subtraction. They run side by side and are
    // joined at the end into one word, which the caller takes from the next higher position.
    uint64_t carry = 0;
    uint32_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += uint64_t(a[i]) * word;
        const uint64_t d = uint64_t(r[i]) - uint32_t(carry) - borrow;
        r[i] = uint32_t(d);
        borrow = uint32_t(d >> 63);
        carry >>= 32;
    }
    return uint32_t(carry) + borrow;
}

int Compare(const uint32_t* a, const uint32_t* b, size_t n) {
    while (n-- > 0) {
        if (a[n] != b[n]) return a[n] > b[n] ? 1 : -1;
    }
    return 0;
}

size_t Trim(const uint32_t* a, size_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

void MulSchool(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
    std::memset(r, 0, (na + nb) * 4);
    // Row j ends at word na + j, which no earlier row has reached, so its carry is stored rather
    // than added.
    for (size_t j = 0; j < nb; ++j) r[na + j] = MulAdd(r + j, a, na, b[j]);
}

void SquareSchool(uint32_t* r, const uint32_t* a, size_t n) {
    std::memset(r, 0, 2 * n * 4);
    if (n == 0) return;
    // Cross products once, doubled, then the squares on the diagonal.
    for (size_t i = 0; i + 1 < n; ++i) r[n + i] = MulAdd(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    // For a = {3, 1} the cross product 3 is doubled to 6, and the squares 9 and 1 then complete
    // the result {9, 6, 1, 0}.
    r[2 * n - 1] = ShiftLeft(r, r, 2 * n - 1, 1) | (r[2 * n - 1] << 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t sq = uint64_t(a[i]) * a[i];
        carry += uint64_t(r[2 * i]) + uint32_t(sq);
        r[2 * i] = uint32_t(carry);
        carry >>= 32;
        carry += uint64_t(r[2 * i + 1]) + (sq >> 32);
        r[2 * i + 1] = uint32_t(carry);
        carry >>= 32;
    }
}

bool Multiply(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
    // The smallest count that passes is 24. A count whose recursion would outgrow the scratch area
    // goes to schoolbook, which needs no memory and so cannot fail.
    if (na == nb && na >= 18 && na % 8 == 0 && ScratchNeeded(na) <= kScratchWords) {
        Scratch scratch;
        if (scratch.get() == nullptr) return false;
        KaratsubaMul(r, a, b, na, scratch.get());
        return true;
    }
    MulSchool(r, a, na, b, nb);
    return true;
}

bool Square(uint32_t* r, const uint32_t* a, size_t n) {
    // Up to 64 words, and beyond what the scratch area can hold, schoolbook.
    if (n <= 64 || n > kScratchWords / 8) {
        SquareSchool(r, a, n);
        return true;
    }
    // An odd count is padded with zero words to an even one.
    const size_t padded = (n % 2 == 0) ? n : n + 3;
    // The 3 * padded words are for the padded copy and its product, and are counted for an even n
    // too. 768 words would need 4548 + 2304 = 6852, more than the 6144 available, and stay with
    // schoolbook.
    if (ScratchNeeded(padded) + 3 * padded > kScratchWords) {
        SquareSchool(r, a, n);
        return true;
    }
    Scratch scratch;
    if (scratch.get() == nullptr) return false;
    if (padded == n) {
        KaratsubaSquare(r, a, n, scratch.get());
        return true;
    }
    uint32_t* wide = scratch.get();
    uint32_t* product = wide + padded;
    std::memset(wide, 0, padded * 4);
    std::memcpy(wide, a, n * 4);
    KaratsubaSquare(product, wide, padded, product + 2 * padded);
    // Three zero words of padding leave the top six words of product zero, so the lower 2n words
    // are the full square.
    std::memcpy(r, product, 2 * n * 4);
    return true;
}

bool DivideKnuth(uint32_t* q, uint32_t* rem, const uint32_t* a, size_t na, const uint32_t* b,
                 size_t nb) {
    if (nb == 1) {
        // Short division by one word.
        uint64_t r = 0;
        // r is below b[0] before each step, so each quotient fits in one word.
        for (size_t i = na; i-- > 0;) {
            r = (r << 32) | a[i];
            if (q != nullptr) q[i] = uint32_t(r / b[0]);
            r %= b[0];
        }
        if (rem != nullptr) rem[0] = uint32_t(r);
        return true;
    }
    // Normalise so the divisor's top bit is set.
    unsigned shift = 0;
    while ((b[nb - 1] << shift & 0x80000000u) == 0) ++shift;
    // un takes the shifted dividend plus one word for the bits pushed out, and vn the shifted
    // divisor. A top divisor word of 0x10000000 gives shift 3; a zero one would keep the loop
    // above from ending.
    const size_t bytes = (na + 1 + nb) * 4;
    uint32_t* un = static_cast<uint32_t*>(std::malloc(bytes));
    if (un == nullptr) return false;
    uint32_t* vn = un + na + 1;
    ShiftLeft(vn, b, nb, shift);
    un[na] = ShiftLeft(un, a, na, shift);

    const uint64_t top = vn[nb - 1];
    const uint64_t second = vn[nb - 2];
    for (size_t j = na - nb + 1; j-- > 0;) {
        // Estimate the quotient word from the top two words, then correct.
        const uint64_t numerator = (uint64_t(un[j + nb]) << 32) | un[j + nb - 1];
        uint64_t qhat = numerator / top;
        uint64_t rhat = numerator % top;
        // With a normalised divisor the estimate is never too small, so it is just lowered. Once
        // rhat passes 32 bits the test can no longer hold, and shifting rhat would overflow, hence
        // the break.
        while (qhat > 0xffffffffULL || qhat * second > ((rhat << 32) | un[j + nb - 2])) {
            --qhat;
            rhat += top;
            if (rhat > 0xffffffffULL) break;
        }
        const uint32_t borrow = MulSub(un + j, vn, nb, uint32_t(qhat));
        const uint64_t t = uint64_t(un[j + nb]) - borrow;
        un[j + nb] = uint32_t(t);
        if (t >> 63) {
            // Subtracted one divisor too many: add it back.
            --qhat;
            // The carry of the addition cancels the borrow left in the top word.
            un[j + nb] += Add(un + j, un + j, vn, nb);
        }
        if (q != nullptr) q[j] = uint32_t(qhat);
    }
    if (rem != nullptr) {
        // What is left in un is the remainder, still scaled by the shift. ShiftRight brings in
        // zeros at the top, so bits from un[nb] are added separately.
        ShiftRight(rem, un, nb, shift);
        if (shift != 0) rem[nb - 1] |= un[nb] << (32 - shift);
    }
    SecureWipe(un, bytes);
    std::free(un);
    return true;
}

}  // namespace bnwords
