#pragma once

#include <cstddef>
#include <cstdint>

// Primitives on arrays of 32-bit words, least significant word first. They
// are the building blocks of the big numbers; none of them allocates, except
// Multiply and Square (the Karatsuba scratch area) and DivideKnuth.
namespace bnwords {

// r = a + b over n words; returns the carry out. r may alias a or b.
uint32_t Add(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n);
// r = a + word, carried through n words; returns the carry out.
uint32_t AddWord(uint32_t* r, const uint32_t* a, size_t n, uint32_t word);
// r = a - b over n words; returns the borrow out. r may alias a or b.
uint32_t Sub(uint32_t* r, const uint32_t* a, const uint32_t* b, size_t n);
// r = a - word, borrowed through n words; returns the borrow out.
uint32_t SubWord(uint32_t* r, const uint32_t* a, size_t n, uint32_t word);
// r = a << bits (bits below 32) over n words; returns the bits shifted out.
uint32_t ShiftLeft(uint32_t* r, const uint32_t* a, size_t n, unsigned bits);
// r = a >> bits (bits below 32) over n words.
void ShiftRight(uint32_t* r, const uint32_t* a, size_t n, unsigned bits);
// r += a x word over n words; returns the carry word out.
uint32_t MulAdd(uint32_t* r, const uint32_t* a, size_t n, uint32_t word);
// r -= a x word over n words; returns the borrow word out.
uint32_t MulSub(uint32_t* r, const uint32_t* a, size_t n, uint32_t word);
// 1, 0 or -1 comparing a and b of n words each.
int Compare(const uint32_t* a, const uint32_t* b, size_t n);
// The count of words without the leading zero words.
size_t Trim(const uint32_t* a, size_t n);

// r (na + nb words, not aliasing a or b) = a x b, schoolbook.
void MulSchool(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);
// r (2n words, not aliasing a) = a x a, schoolbook.
void SquareSchool(uint32_t* r, const uint32_t* a, size_t n);

// r (na + nb words) = a x b, through Karatsuba when both counts are equal, a
// multiple of 8 and at least 18. False when the scratch area cannot be had.
bool Multiply(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);
// r (2n words) = a x a, through Karatsuba squaring above 64 words.
bool Square(uint32_t* r, const uint32_t* a, size_t n);

// Knuth's algorithm D. a has na words, b has nb words with b[nb-1] != 0 and
// na >= nb. Writes the quotient (na - nb + 1 words) when q is given and the
// remainder (nb words) when rem is given. False when out of memory.
bool DivideKnuth(uint32_t* q, uint32_t* rem, const uint32_t* a, size_t na, const uint32_t* b,
                 size_t nb);

}  // namespace bnwords
