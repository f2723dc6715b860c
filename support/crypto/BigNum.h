#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Signed multi-word integers with an explicit capacity, the arithmetic under
// the RSA operations. Operations return 0 on success or one of the codes
// below; a result that does not fit its target's capacity gives
// kBnDoesNotFit and leaves the target unchanged. Nothing is cached between
// calls; every temporary is wiped before it is released.

constexpr int kBnOk = 0;
constexpr int kBnInexact = -3000;  // inexact or no result
constexpr int kBnNoMemory = -3001;
constexpr int kBnMissingArgument = -3002;
constexpr int kBnInvalidArgument = -3003;  // also "composite" in IsProbablePrime
constexpr int kBnNoInverse = -3012;
constexpr int kBnNegativeInput = -3013;
constexpr int kBnDoesNotFit = -3015;

struct BigNum {
    int32_t sign;       // 0 non-negative, 1 negative
    uint32_t used;      // significant words; 0 is the value zero
    uint32_t capacity;  // words the storage holds
    uint32_t* words;    // least significant word first
};

// A number made by the library lives in one allocation: this header, then
// capacity words.
constexpr size_t kBnHeaderSize = 24;
static_assert(sizeof(BigNum) == kBnHeaderSize, "header layout");

// --- Numbers -------------------------------------------------------------

// A new zero number, or null when out of memory. Release with BnFree.
BigNum* BnNew(uint32_t capacity);
// A new number holding one word.
BigNum* BnNewWord(uint32_t capacity, uint32_t word);
// Sets up a zero number in caller memory of kBnHeaderSize + 4 x capacity bytes.
BigNum* BnInitAt(void* memory, uint32_t capacity);
// One allocation: count pointers, then count zero numbers. Release with BnFreeArray.
BigNum** BnNewArray(uint32_t capacity, uint32_t count);
// Wipe and release (null is ignored).
void BnFree(BigNum* number);
void BnFreeArray(BigNum** numbers);

void BnSetZero(BigNum* number);
int BnSetInt(BigNum* number, int32_t value);
bool BnIsZero(const BigNum* number);
uint32_t BnBitLength(const BigNum* number);
// The bit at the index (0 for a negative index or beyond the used words).
int BnTestBit(const BigNum* number, int32_t bit);
int BnCopy(BigNum* target, const BigNum* source);

// --- Conversions ---------------------------------------------------------

// The non-negative value of big-endian bytes.
int BnFromBytes(const uint8_t* bytes, size_t length, BigNum* number);
// Exactly length big-endian bytes of the magnitude (high bytes that do not
// fit are dropped; the caller makes length large enough).
void BnToBytes(const BigNum* number, size_t length, uint8_t* out);
// As BnToBytes, but a negative value is written after a '-' byte and a value
// needing more bytes gives kBnDoesNotFit.
int BnToBytesChecked(const BigNum* number, size_t length, uint8_t* out);
// Raw little-endian word bytes into the number.
int BnFromWordBytes(BigNum* number, const uint8_t* bytes, size_t length);
// The raw little-endian word bytes followed by one zero byte.
std::vector<uint8_t> BnWordBytes(const BigNum* number);
// Hexadecimal digits (either case); a '-' anywhere makes the value negative
// and is skipped; another character gives kBnInvalidArgument. When *number is
// null a number of the right size is allocated (the caller frees it).
int BnFromHex(const char* text, BigNum** number);
// Big-endian bytes of ceiling(digits / 2) bytes; false for an invalid character.
bool HexToBytes(const char* text, std::vector<uint8_t>& out);
// Binary and base-4 digits without leading zeros ("0" for zero).
std::string BnToBinaryText(const BigNum* number);
std::string BnToBase4Text(const BigNum* number);
// Writes the digits of value in base (2 to 16) least significant first;
// returns their count. The buffer holds at least 32 characters.
size_t IntToText(uint32_t value, char* buffer, unsigned base);
// Prints the label, the sign and used count, then each word as "%08x " from
// the most significant, on standard output.
void BnPrint(const char* label, const BigNum* number);
bool IsAllZero(const uint8_t* bytes, size_t length);

// --- Arithmetic ----------------------------------------------------------

int BnCompareMagnitude(const BigNum* a, const BigNum* b);
int BnCompare(const BigNum* a, const BigNum* b);
int BnShiftLeft(BigNum* r, const BigNum* a, uint32_t bits);
int BnShiftRight(BigNum* r, const BigNum* a, uint32_t bits);
int BnAdd(BigNum* r, const BigNum* a, const BigNum* b);
int BnSub(BigNum* r, const BigNum* a, const BigNum* b);
int BnMul(BigNum* r, const BigNum* a, const BigNum* b);
// Quotient sign = sign(a) xor sign(b), remainder sign = sign(a). Returns 0 for
// an exact division and kBnInexact when the remainder is not zero (both
// outputs written either way); kBnInvalidArgument for a zero divisor.
int BnDivMod(BigNum* quotient, BigNum* remainder, const BigNum* a, const BigNum* b);
// Remainder with the sign of m (0 <= r < m for a positive m).
int BnMod(BigNum* r, const BigNum* a, const BigNum* m);
int BnAddMod(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m);
int BnSubMod(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m);
int BnMulMod(BigNum* r, const BigNum* a, const BigNum* b, const BigNum* m);
// kBnNegativeInput for a negative a; kBnNoInverse (r set to zero) when none.
int BnModInverse(BigNum* r, const BigNum* a, const BigNum* m);
// 0 when a and b are coprime, kBnInexact otherwise.
int BnGcdIsOne(const BigNum* a, const BigNum* b);
uint32_t WordGcd(uint32_t x, uint32_t y);

// --- Montgomery arithmetic -----------------------------------------------

// For an odd modulus N of w words: R = 2^(32 (w + 1)).
struct MontContext {
    BigNum* modulus;   // a copy of N with one spare word
    BigNum* rSquared;  // R^2 mod N
    uint32_t bits;     // modulus size in bits rounded up to a multiple of 32
    uint32_t n0;       // -N^-1 mod 2^32
};

MontContext* MontNew();
// kBnInvalidArgument for a zero or even modulus.
int MontSetup(MontContext* context, const BigNum* modulus);
void MontFree(MontContext* context);
// r = t x R^-1 mod N, for 0 <= t < R N.
int MontReduce(BigNum* r, const BigNum* t, const MontContext* context);
int MontMul(BigNum* r, const BigNum* a, const BigNum* b, const MontContext* context);
int MontSquare(BigNum* r, const BigNum* a, const MontContext* context);

// base^exponent mod modulus for an odd modulus (sliding window over Montgomery
// form); kBnInvalidArgument for a zero or even modulus or a negative exponent.
int ModExp(BigNum* r, const BigNum* base, const BigNum* exponent, const BigNum* modulus);
// The same with plain left-to-right square-and-multiply.
int ModExpSimple(BigNum* r, const BigNum* base, const BigNum* exponent, const BigNum* modulus);

// --- Primes and random numbers -------------------------------------------

// 0 when n passes trial division and the Miller-Rabin rounds; kBnInvalidArgument
// when n is below 2, even (other than 2) or found composite.
int IsProbablePrime(const BigNum* n, int rounds);
// A random non-negative number of at most bits bits.
int BnRandomBits(BigNum* number, uint32_t bits);
