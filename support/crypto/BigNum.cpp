/*
 * Arithmetic on signed integers kept as a sign and a magnitude of 32-bit words, least significant
 * word first, in numbers of fixed capacity. The arithmetic functions compute in scratch memory and
 * then store through SetWords, which trims leading zero words, checks the capacity and gives zero
 * a positive sign. Modular operations build a full-size result and reduce it with BnMod, which
 * rests on BnDivMod. Results are status codes, and kBnInexact from a division means a nonzero
 * remainder, not a failure. Numbers are wiped when released, singly through BnFree or as a whole
 * array through BnFreeArray.
 */
#include "support/crypto/BigNum.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/crypto/BigNumInternal.h"
#include "support/crypto/BigNumWords.h"
#include "support/crypto/SecureWipe.h"

using bninternal::ScopedBn;
using bninternal::WordBuffer;

namespace bninternal {

// Trimming comes before the capacity check, so a three-word value whose top word is zero still
// fits a capacity of two. When the value doesn't fit, r is left untouched. Words above used keep
// their old contents, so readers must stop at used.
int SetWords(BigNum* r, const uint32_t* words, size_t n, int32_t sign) {
    n = bnwords::Trim(words, n);
    if (n > r->capacity) return kBnDoesNotFit;
    // memmove allows the source to overlap r's own words.
    if (n > 0 && words != r->words) std::memmove(r->words, words, n * 4);
    r->used = uint32_t(n);
    r->sign = (n == 0) ? 0 : (sign != 0 ? 1 : 0);
    return kBnOk;
}

}  // namespace bninternal

using bninternal::SetWords;

namespace {

size_t NumberBytes(uint32_t capacity) {
    // Rounded to 8 so numbers packed in one array stay aligned.
    return (kBnHeaderSize + size_t(capacity) * 4 + 7) / 8 * 8;
}

}  // namespace

// --- Numbers -------------------------------------------------------------

BigNum* BnInitAt(void* memory, uint32_t capacity) {
    // Passing null through lets BnNew hand over the malloc result unchecked. The memory must hold
    // the header and capacity words in one piece, because words points just behind the header.
    if (memory == nullptr) return nullptr;
    BigNum* number = new (memory) BigNum;
    number->sign = 0;
    number->used = 0;
    number->capacity = capacity;
    number->words = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + kBnHeaderSize);
    std::memset(number->words, 0, size_t(capacity) * 4);
    return number;
}

BigNum* BnNew(uint32_t capacity) {
    void* memory = std::malloc(NumberBytes(capacity));
    return BnInitAt(memory, capacity);
}

BigNum* BnNewWord(uint32_t capacity, uint32_t word) {
    // At least one word is needed, since words[0] is written even when the value is zero.
    BigNum* number = BnNew(capacity == 0 ? 1 : capacity);
    if (number == nullptr) return nullptr;
    number->words[0] = word;
    number->used = word != 0 ? 1 : 0;
    return number;
}

// One allocation holds the total size, the pointers and then the numbers. With 8-byte pointers and
// a count of 3, the front part takes 3 * 8 + 8 = 32 bytes. The numbers are not separate
// allocations, so they must be released together with BnFreeArray and never with BnFree.
BigNum** BnNewArray(uint32_t capacity, uint32_t count) {
    const size_t pointers = (size_t(count) * sizeof(BigNum*) + sizeof(size_t) + 7) / 8 * 8;
    const size_t each = NumberBytes(capacity);
    uint8_t* memory = static_cast<uint8_t*>(std::malloc(pointers + each * count));
    if (memory == nullptr) return nullptr;
    // The byte size sits in front of the pointers so the release can wipe it all.
    *reinterpret_cast<size_t*>(memory) = pointers + each * count;
    BigNum** array = reinterpret_cast<BigNum**>(memory + sizeof(size_t));
    for (uint32_t i = 0; i < count; ++i)
        array[i] = BnInitAt(memory + pointers + each * i, capacity);
    return array;
}

void BnFree(BigNum* number) {
    if (number == nullptr) return;
    // The size is worked out again from capacity, so that field must not change during the
    // number's life. It is read before the wipe erases it.
    SecureWipe(number, NumberBytes(number->capacity));
    std::free(number);
}

void BnFreeArray(BigNum** numbers) {
    if (numbers == nullptr) return;
    // The caller's pointer lies one size_t past the start of the allocation; stepping back finds
    // both the stored size and the address that free needs.
    uint8_t* memory = reinterpret_cast<uint8_t*>(numbers) - sizeof(size_t);
    SecureWipe(memory, *reinterpret_cast<size_t*>(memory));
    std::free(memory);
}

// Resets only the sign and the length. The old words stay in memory until they are overwritten or
// the number is released.
void BnSetZero(BigNum* number) {
    number->sign = 0;
    number->used = 0;
}

int BnSetInt(BigNum* number, int32_t value) {
    if (number == nullptr) return kBnMissingArgument;
    // Negating as unsigned avoids signed overflow: the lowest int32_t value gives the magnitude
    // 0x80000000.
    const uint32_t magnitude = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
    return SetWords(number, &magnitude, 1, value < 0 ? 1 : 0);
}

// Looks at the words and not just at used, so a number with leading zero words is judged
// correctly.
bool BnIsZero(const BigNum* number) {
    return bnwords::Trim(number->words, number->used) == 0;
}

// Full words below the top one count 32 bits each. For the words {0, 5} the result is 32 + 3 = 35.
uint32_t BnBitLength(const BigNum* number) {
    const size_t n = bnwords::Trim(number->words, number->used);
    if (n == 0) return 0;
    uint32_t top = number->words[n - 1];
    uint32_t bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return uint32_t(32 * (n - 1)) + bits;
}

int BnTestBit(const BigNum* number, int32_t bit) {
    // Bits beyond the used words read as 0, which lets callers ask past the top of the number. The
    // sign plays no part.
    if (bit < 0 || uint32_t(bit) / 32 >= number->used) return 0;
    return (number->words[bit / 32] >> (bit % 32)) & 1;
}

int BnCopy(BigNum* target, const BigNum* source) {
    if (target == nullptr || source == nullptr) return kBnMissingArgument;
    if (target == source) return kBnOk;
    return SetWords(target, source->words, source->used, source->sign);
}

// --- Conversions ---------------------------------------------------------

int BnFromBytes(const uint8_t* bytes, size_t length, BigNum* number) {
    if (number == nullptr || (bytes == nullptr && length != 0)) return kBnInvalidArgument;
    // Leading zero bytes are dropped before the capacity check, so padded input takes no extra
    // room.
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    const size_t words = (length + 3) / 4;
    if (words > number->capacity) return kBnDoesNotFit;
    std::memset(number->words, 0, words * 4);
    for (size_t i = 0; i < length; ++i) {
        // The input is most significant byte first, so the word index counts from the end. The
        // bytes 01 02 03 04 05 give the words {0x02030405, 0x00000001}.
        const size_t fromEnd = length - 1 - i;
        number->words[fromEnd / 4] |= uint32_t(bytes[i]) << (8 * (fromEnd % 4));
    }
    // No trimming is needed, because the first remaining byte is nonzero and lands in the top
    // word.
    number->used = uint32_t(words);
    number->sign = 0;
    return kBnOk;
}

// Writes exactly length bytes, most significant first, with zeros in front: 0x0102 in four bytes
// is 00 00 01 02. The sign and any higher bytes that don't fit are left out without a report;
// BnToBytesChecked tests the size first.
void BnToBytes(const BigNum* number, size_t length, uint8_t* out) {
    for (size_t i = 0; i < length; ++i) {
        const size_t fromEnd = length - 1 - i;
        const size_t word = fromEnd / 4;
        out[i] = word < number->used ? uint8_t(number->words[word] >> (8 * (fromEnd % 4))) : 0;
    }
}

int BnToBytesChecked(const BigNum* number, size_t length, uint8_t* out) {
    if (number == nullptr || out == nullptr) return kBnMissingArgument;
    size_t room = length;
    // A negative number spends its first byte on '-', leaving one less for the magnitude: -5 in
    // three bytes is '-', 00, 05.
    if (number->sign != 0) {
        if (room == 0) return kBnDoesNotFit;
        --room;
    }
    if ((BnBitLength(number) + 7) / 8 > room) return kBnDoesNotFit;
    if (number->sign != 0) *out++ = '-';
    BnToBytes(number, room, out);
    return kBnOk;
}

// Takes the least significant byte first, so 01 02 gives 0x0201. The capacity check uses the full
// length, so zero padding at the end counts here even though it is trimmed afterwards.
int BnFromWordBytes(BigNum* number, const uint8_t* bytes, size_t length) {
    if (number == nullptr || (bytes == nullptr && length != 0)) return kBnMissingArgument;
    const size_t words = (length + 3) / 4;
    if (words > number->capacity) return kBnDoesNotFit;
    std::memset(number->words, 0, words * 4);
    for (size_t i = 0; i < length; ++i) number->words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
    number->sign = 0;
    number->used = uint32_t(bnwords::Trim(number->words, words));
    return kBnOk;
}

std::vector<uint8_t> BnWordBytes(const BigNum* number) {
    // The extra last byte stays zero: 1 gives 01 00 00 00 00, and zero gives a single 00. Feeding
    // the whole vector to BnFromWordBytes therefore asks for one word more than used.
    std::vector<uint8_t> out(size_t(number->used) * 4 + 1, 0);
    for (size_t i = 0; i < size_t(number->used) * 4; ++i) {
        out[i] = uint8_t(number->words[i / 4] >> (8 * (i % 4)));
    }
    return out;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// With *number null, a number of the needed size is allocated and the caller must release it with
// BnFree; otherwise the existing number is filled. The whole text is validated first, so a bad
// character changes nothing.
int BnFromHex(const char* text, BigNum** number) {
    if (text == nullptr || number == nullptr) return kBnMissingArgument;
    size_t digits = 0;
    bool negative = false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '-') {
            negative = true;
        } else if (HexValue(*p) < 0) {
            return kBnInvalidArgument;
        } else {
            ++digits;
        }
    }
    const uint32_t words = uint32_t((digits + 7) / 8);
    bool allocated = false;
    if (*number == nullptr) {
        *number = BnNew(words == 0 ? 1 : words);
        if (*number == nullptr) return kBnNoMemory;
        allocated = true;
    }
    WordBuffer value(words);
    if (!value.ok()) return kBnNoMemory;
    size_t position = 0;  // digit index from the least significant end
    // Walks from the end so that each digit's place is known without counting ahead. In "-1ab" the
    // b goes to bit 0, the a to bit 4 and the 1 to bit 8, and the minus is skipped without using a
    // position.
    for (size_t i = std::strlen(text); i-- > 0;) {
        const int v = HexValue(text[i]);
        if (v < 0) continue;
        value.get()[position / 8] |= uint32_t(v) << (4 * (position % 8));
        ++position;
    }
    // Leading zero digits are trimmed here, so a 16-digit text with the value 1 still fits a
    // one-word number.
    const int status = SetWords(*number, value.get(), words, negative ? 1 : 0);
    // Only a number allocated in this call is released; one supplied by the caller stays theirs.
    if (status != kBnOk && allocated) {
        BnFree(*number);
        *number = nullptr;
    }
    return status;
}

bool HexToBytes(const char* text, std::vector<uint8_t>& out) {
    out.clear();
    if (text == nullptr) return false;
    const size_t digits = std::strlen(text);
    // All characters are checked before any byte is stored, so a false result leaves out empty. A
    // minus sign is refused here.
    for (size_t i = 0; i < digits; ++i) {
        if (HexValue(text[i]) < 0) return false;
    }
    out.assign((digits + 1) / 2, 0);
    // An odd count puts a lone digit in the first byte.
    for (size_t i = 0; i < digits; ++i) {
        const size_t fromEnd = digits - 1 - i;
        // Digits pair up from the right: "abc" becomes 0a bc. Empty text succeeds with no bytes.
        out[out.size() - 1 - fromEnd / 2] |= uint8_t(HexValue(text[i]) << (4 * (fromEnd % 2)));
    }
    return true;
}

namespace {

// Digits of the magnitude in base 2^bitsPerDigit, most significant first.
std::string PowerOfTwoText(const BigNum* number, unsigned bitsPerDigit) {
    const uint32_t bits = BnBitLength(number);
    if (bits == 0) return "0";
    // Rounds up, so the top digit may cover bits past the number's end, which BnTestBit reads as
    // 0. For 5 in base 4, three bits make two digits and the text is "11".
    const uint32_t digits = (bits + bitsPerDigit - 1) / bitsPerDigit;
    std::string text;
    for (uint32_t d = digits; d-- > 0;) {
        unsigned value = 0;
        for (unsigned b = bitsPerDigit; b-- > 0;) {
            value = (value << 1) | unsigned(BnTestBit(number, int32_t(d * bitsPerDigit + b)));
        }
        text.push_back(char('0' + value));
    }
    return text;
}

}  // namespace

std::string BnToBinaryText(const BigNum* number) {
    return PowerOfTwoText(number, 1);
}

std::string BnToBase4Text(const BigNum* number) {
    return PowerOfTwoText(number, 2);
}

// Digits come out least significant first and without a terminator: 10 in base 2 is written as
// 0101. Zero writes nothing and returns 0, as does a base outside 2 to 16. Base 2 can need 32
// characters.
size_t IntToText(uint32_t value, char* buffer, unsigned base) {
    static const char digits[] = "0123456789abcdef";
    if (base < 2 || base > 16) return 0;
    size_t count = 0;
    while (value != 0) {
        buffer[count++] = digits[value % base];
        value /= base;
    }
    return count;
}

void BnPrint(const char* label, const BigNum* number) {
    std::printf(number->sign != 0 ? "%15s-%d :" : "%15s %d :", label, int(number->used));
    for (uint32_t i = number->used; i-- > 0;) std::printf("%08x ", number->words[i]);
    std::printf("\n");
}

bool IsAllZero(const uint8_t* bytes, size_t length) {
    uint8_t any = 0;
    // ORs every byte without an early exit, so the loop's length doesn't depend on where a nonzero
    // byte sits. An empty range counts as zero.
    for (size_t i = 0; i < length; ++i) any |= bytes[i];
    return any == 0;
}

// --- Arithmetic ----------------------------------------------------------

namespace {

int CompareWords(const uint32_t* a, size_t na, const uint32_t* b, size_t nb) {
    // Once leading zeros are gone, the longer number is the larger one, and words need comparing
    // only at equal lengths.
    na = bnwords::Trim(a, na);
    nb = bnwords::Trim(b, nb);
    if (na != nb) return na > nb ? 1 : -1;
    return bnwords::Compare(a, b, na);
}

// r = (-1)^signA |a| + (-1)^signB |b|.
int AddSigned(BigNum* r, const BigNum* a, int32_t signA, const BigNum* b, int32_t signB) {
    const size_t na = a->used;
    const size_t nb = b->used;
    // The extra word takes a final carry: 0xffffffff + 1 needs two words.
    const size_t n = (na > nb ? na : nb) + 1;
    WordBuffer sum(n);
    if (!sum.ok()) return kBnNoMemory;
    uint32_t* s = sum.get();
    if (signA == signB) {
        uint64_t carry = 0;
        std::memcpy(s, a->words, na * 4);
        for (size_t i = na; i < n; ++i) s[i] = 0;
        for (size_t i = 0; i < n; ++i) {
            // The 64-bit sum can't overflow: its upper half becomes the carry for the next word,
            // and b counts as zero beyond its own length.
            carry += uint64_t(s[i]) + (i < nb ? b->words[i] : 0);
            s[i] = uint32_t(carry);
            carry >>= 32;
        }
        return SetWords(r, s, n, signA);
    }
    // Different signs: the larger magnitude minus the smaller.
    const int order = CompareWords(a->words, na, b->words, nb);
    if (order == 0) return bninternal::SetZero(r);
    const BigNum* big = order > 0 ? a : b;
    const BigNum* small = order > 0 ? b : a;
    std::memcpy(s, big->words, size_t(big->used) * 4);
    // Subtracts over the smaller number's words, then runs the borrow through the rest. For 2^32 -
    // 1 the low word becomes 0xffffffff with a borrow, and the high word drops from 1 to 0. This
    // relies on used being trimmed, so that the larger magnitude is never the shorter one.
    const uint32_t borrow = bnwords::Sub(s, s, small->words, small->used);
    bnwords::SubWord(s + small->used, s + small->used, big->used - small->used, borrow);
    // The result takes the sign of the larger magnitude: 3 + (-5) gives 2 with b's sign, that is
    // -2.
    return SetWords(r, s, big->used, order > 0 ? signA : signB);
}

}  // namespace

int BnCompareMagnitude(const BigNum* a, const BigNum* b) {
    return CompareWords(a->words, a->used, b->words, b->used);
}

int BnCompare(const BigNum* a, const BigNum* b) {
    // A zero with its sign set counts as non-negative, so it equals a plain zero.
    const bool negA = a->sign != 0 && !BnIsZero(a);
    const bool negB = b->sign != 0 && !BnIsZero(b);
    if (negA != negB) return negA ? -1 : 1;
    const int magnitude = BnCompareMagnitude(a, b);
    // Among negatives the larger magnitude is the smaller value: -5 against -3 compares as 1 by
    // magnitude and returns -1.
    return negA ? -magnitude : magnitude;
}

int BnShiftLeft(BigNum* r, const BigNum* a, uint32_t bits) {
    if (r == nullptr || a == nullptr) return kBnMissingArgument;
    const size_t wordShift = bits / 32;
    const size_t n = a->used + wordShift + 1;
    WordBuffer out(n);
    if (!out.ok()) return kBnNoMemory;
    // The top word receives the bits pushed out of a's highest word. The low wordShift words
    // aren't written here, so the buffer must start zeroed. For 1 shifted by 40, wordShift is 1,
    // the remaining 8 bits give 0x100, and the stored words are {0, 0x100}.
    out.get()[n - 1] = bnwords::ShiftLeft(out.get() + wordShift, a->words, a->used, bits % 32);
    return SetWords(r, out.get(), n, a->sign);
}

// Shifts the magnitude and keeps the sign, so negative values round toward zero: -5 shifted by 1
// gives -2, not -3.
int BnShiftRight(BigNum* r, const BigNum* a, uint32_t bits) {
    if (r == nullptr || a == nullptr) return kBnMissingArgument;
    const size_t wordShift = bits / 32;
    if (wordShift >= a->used) return bninternal::SetZero(r);
    const size_t n = a->used - wordShift;
    WordBuffer out(n);
    if (!out.ok()) return kBnNoMemory;
    bnwords::ShiftRight(out.get(), a->words + wordShift, n, bits % 32);
    return SetWords(r, out.get(), n, a->sign);
}

int BnAdd(BigNum* r, const BigNum* a, const BigNum* b) {
    if (r == nullptr || a == nullptr || b == nullptr) return kBnMissingArgument;
    return AddSigned(r, a, a->sign, b, b->sign);
}

int BnSub(BigNum* r, const BigNum* a, const BigNum* b) {
    if (r == nullptr || a == nullptr || b == nullptr) return kBnMissingArgument;
    // Subtracts by adding b with its sign flipped: 3 - (-5) becomes 3 + 5. The flipped sign is
    // passed separately, so b itself is not changed.
    return AddSigned(r, a, a->sign, b, b->sign != 0 ? 0 : 1);
}

int BnMul(BigNum* r, const BigNum* a, const BigNum* b) {
    if (r == nullptr || a == nullptr || b == nullptr) return kBnMissingArgument;
    const size_t na = a->used;
    const size_t nb = b->used;
    if (na == 0 || nb == 0) return bninternal::SetZero(r);
    // A product never needs more than na + nb words. It is built apart from r, so r may also be a
    // or b.
    WordBuffer product(na + nb);
    if (!product.ok()) return kBnNoMemory;
    if (!bnwords::Multiply(product.get(), a->words, na, b->words, nb)) return kBnNoMemory;
    return SetWords(r, product.get(), na + nb, a->sign ^ b->sign);
}

// Divides toward zero, and the remainder takes a's sign: -7 by 2 gives -3 and -1 with kBnInexact.
// Either output may be null when it isn't wanted, and a zero divisor is refused.
int BnDivMod(BigNum* quotient, BigNum* remainder, const BigNum* a, const BigNum* b) {
    if (a == nullptr || b == nullptr) return kBnMissingArgument;
    const size_t na = bnwords::Trim(a->words, a->used);
    const size_t nb = bnwords::Trim(b->words, b->used);
    if (nb == 0) return kBnInvalidArgument;
    const int32_t qSign = a->sign ^ b->sign;
    // Besides saving work, this case guarantees na >= nb below, so the unsigned size na - nb + 1
    // can't wrap around.
    if (CompareWords(a->words, na, b->words, nb) < 0) {
        // |a| < |b|: quotient 0, remainder a.
        if (remainder != nullptr && na > remainder->capacity) return kBnDoesNotFit;
        if (quotient != nullptr) bninternal::SetZero(quotient);
        if (remainder != nullptr) SetWords(remainder, a->words, na, a->sign);
        return na == 0 ? kBnOk : kBnInexact;
    }
    WordBuffer q(na - nb + 1);
    WordBuffer rem(nb);
    if (!q.ok() || !rem.ok()) return kBnNoMemory;
    if (!bnwords::DivideKnuth(q.get(), rem.get(), a->words, na, b->words, nb)) return kBnNoMemory;
    // Both sizes are checked before either output is stored, so a result that doesn't fit leaves
    // quotient and remainder unchanged.
    if (quotient != nullptr && bnwords::Trim(q.get(), q.size()) > quotient->capacity) {
        return kBnDoesNotFit;
    }
    if (remainder != nullptr && bnwords::Trim(rem.get(), nb) > remainder->capacity) {
        return kBnDoesNotFit;
    }
    if (quotient != nullptr) SetWords(quotient, q.get(), q.size(), qSign);
    if (remainder != nullptr) SetWords(remainder, rem.get(), nb, a->sign);
    return bnwords::Trim(rem.get(), nb) == 0 ? kBnOk : kBnInexact;
}

int BnMod(BigNum* r, const BigNum* a, const BigNum* m) {
    if (r == nullptr || a == nullptr || m == nullptr) return kBnMissingArgument;
    if (BnIsZero(m)) return kBnInvalidArgument;
    ScopedBn rem(m->used + 1);
    if (!rem.ok()) return kBnNoMemory;
    int status = BnDivMod(nullptr, rem.get(), a, m);
    // Both codes mean the division worked; only the others are passed on.
    if (status != kBnOk && status != kBnInexact) return status;
    // A remainder whose sign differs from m's is moved into m's range.
    if (!BnIsZero(rem.get()) && rem->sign != m->sign) {
        // For -7 mod 5 the division leaves -2, and adding 5 gives 3. With a negative modulus the
        // result is negative: 7 mod -5 gives 2 - 5 = -3.
        status = BnAdd(rem.get(), rem.get(), m);
        if (status != kBnOk) return status;
    }
    return BnCopy(r, rem.get());
}

// Adds at full size before reducing, so a and b needn't be below m.
int BnAddMod(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m) {
    if (r == nullptr || a == nullptr || b == nullptr || m == nullptr) return kBnMissingArgument;
    const uint32_t cap = (a->used > b->used ? a->used : b->used) + m->used + 2;
    ScopedBn sum(cap);
    if (!sum.ok()) return kBnNoMemory;
    int status = BnAdd(sum.get(), a, b);
    if (status != kBnOk) return status;
    return BnMod(r, sum.get(), m);
}

int BnSubMod(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m) {
    if (r == nullptr || a == nullptr || b == nullptr || m == nullptr) return kBnMissingArgument;
    const uint32_t cap = (a->used > b->used ? a->used : b->used) + m->used + 2;
    ScopedBn diff(cap);
    if (!diff.ok()) return kBnNoMemory;
    // The difference may be negative; BnMod brings it into range. For 2 - 5 modulo 7, -3 becomes
    // 4.
    int status = BnSub(diff.get(), a, b);
    if (status != kBnOk) return status;
    return BnMod(r, diff.get(), m);
}

int BnMulMod(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m) {
    if (r == nullptr || a == nullptr || b == nullptr || m == nullptr) return kBnMissingArgument;
    ScopedBn product(a->used + b->used + 1);
    ScopedBn rem(m->used + 1);
    if (!product.ok() || !rem.ok()) return kBnNoMemory;
    int status = BnMul(product.get(), a, b);
    if (status != kBnOk) return status;
    status = BnMod(rem.get(), product.get(), m);
    if (status != kBnOk) return status;
    // A remainder that does not fit r is an error, never a silent no-op.
    return BnCopy(r, rem.get());
}

int BnModInverse(BigNum* r, const BigNum* a, const BigNum* m) {
    if (r == nullptr || a == nullptr || m == nullptr) return kBnMissingArgument;
    // A negative a is refused, while the sign of m is ignored by working with its magnitude.
    if (a->sign != 0 && !BnIsZero(a)) return kBnNegativeInput;
    if (BnIsZero(m)) return kBnInvalidArgument;
    const uint32_t cap = (a->used > m->used ? a->used : m->used) * 2 + 4;
    ScopedBn oldR(cap), curR(cap), oldS(cap), curS(cap), q(cap), t(cap), mAbs(cap);
    if (!oldR.ok() || !curR.ok() || !oldS.ok() || !curS.ok() || !q.ok() || !t.ok() || !mAbs.ok()) {
        return kBnNoMemory;
    }
    // Extended Euclid on (a mod m, m), tracking only a's coefficient.
    BnCopy(mAbs.get(), m);
    mAbs->sign = 0;
    // Starts the loop's invariant: oldS * a equals oldR modulo m, and curS * a equals curR. The
    // pairs (1, a mod m) and (0, m) satisfy it.
    int status = BnMod(oldR.get(), a, mAbs.get());
    if (status != kBnOk) return status;
    BnCopy(curR.get(), mAbs.get());
    BnSetInt(oldS.get(), 1);
    BnSetZero(curS.get());
    while (!BnIsZero(curR.get())) {
        // For a = 3 and m = 7 the quotients are 0, 2 and 3, and oldS goes 1, 0, 1, -2 while oldR
        // ends at 1. The inverse is -2 mod 7 = 5, and 3 * 5 = 15 leaves 1.
        status = BnDivMod(q.get(), t.get(), oldR.get(), curR.get());
        if (status != kBnOk && status != kBnInexact) return status;
        // The copies' results need no check, because all these scratch numbers have the same
        // capacity. The remainder must leave t before the multiplication below reuses it.
        BnCopy(oldR.get(), curR.get());
        BnCopy(curR.get(), t.get());
        status = BnMul(t.get(), q.get(), curS.get());
        if (status == kBnOk) status = BnSub(t.get(), oldS.get(), t.get());
        if (status != kBnOk) return status;
        BnCopy(oldS.get(), curS.get());
        BnCopy(curS.get(), t.get());
    }
    // oldR now holds the greatest common divisor. Only a value of 1 allows an inverse; otherwise r
    // is set to zero and the status tells the caller.
    if (!(oldR->used == 1 && oldR->words[0] == 1)) {
        BnSetZero(r);
        return kBnNoInverse;
    }
    // The coefficient can be negative, so it is brought into the range 0 to |m| - 1 before it is
    // stored.
    status = BnMod(t.get(), oldS.get(), mAbs.get());
    if (status != kBnOk) return status;
    return BnCopy(r, t.get());
}

// Answers with a status, not a truth value: kBnOk when the greatest common divisor is 1,
// kBnInexact when it isn't. For 12 and 18 the pairs run (18, 12), (12, 6), (6, 0), giving 6 and so
// kBnInexact. Signs are ignored, and two zeros also give kBnInexact.
int BnGcdIsOne(const BigNum* a, const BigNum* b) {
    if (a == nullptr || b == nullptr) return kBnMissingArgument;
    const uint32_t cap = (a->used > b->used ? a->used : b->used) + 1;
    ScopedBn x(cap), y(cap), t(cap);
    if (!x.ok() || !y.ok() || !t.ok()) return kBnNoMemory;
    BnCopy(x.get(), a);
    BnCopy(y.get(), b);
    x->sign = 0;
    y->sign = 0;
    while (!BnIsZero(y.get())) {
        const int status = BnDivMod(nullptr, t.get(), x.get(), y.get());
        if (status != kBnOk && status != kBnInexact) return status;
        BnCopy(x.get(), y.get());
        BnCopy(y.get(), t.get());
    }
    return (x->used == 1 && x->words[0] == 1) ? kBnOk : kBnInexact;
}

// If x is smaller than y, the first step just swaps them: 4 and 6 become 6 and 4, then 4 and 2,
// then 2 and 0. With one argument zero the result is the other.
uint32_t WordGcd(uint32_t x, uint32_t y) {
    while (y != 0) {
        const uint32_t t = x % y;
        x = y;
        y = t;
    }
    return x;
}
