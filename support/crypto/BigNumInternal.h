#pragma once

#include <cstdint>
#include <cstdlib>

#include "support/crypto/BigNum.h"
#include "support/crypto/SecureWipe.h"

// Helpers shared by the big-number sources; not part of the library's interface.
namespace bninternal {

// Temporary words: allocated with malloc so a shortage is a status, wiped
// and released when the scope ends.
class WordBuffer {
public:
    explicit WordBuffer(size_t count)
        : count_(count), words_(static_cast<uint32_t*>(std::calloc(count == 0 ? 1 : count, 4))) {}
    ~WordBuffer() {
        if (words_ != nullptr) {
            SecureWipe(words_, count_ * 4);
            std::free(words_);
        }
    }
    WordBuffer(const WordBuffer&) = delete;
    WordBuffer& operator=(const WordBuffer&) = delete;
    bool ok() const { return words_ != nullptr; }
    uint32_t* get() const { return words_; }
    size_t size() const { return count_; }

private:
    size_t count_;
    uint32_t* words_;
};

// A temporary number released (wiped) when the scope ends.
class ScopedBn {
public:
    explicit ScopedBn(uint32_t capacity) : number_(BnNew(capacity)) {}
    ~ScopedBn() { BnFree(number_); }
    ScopedBn(const ScopedBn&) = delete;
    ScopedBn& operator=(const ScopedBn&) = delete;
    bool ok() const { return number_ != nullptr; }
    BigNum* get() const { return number_; }
    BigNum* operator->() const { return number_; }

private:
    BigNum* number_;
};

// Stores n words (trimmed here) with a sign into r; kBnDoesNotFit when the
// capacity is too small (r is then left unchanged).
int SetWords(BigNum* r, const uint32_t* words, size_t n, int32_t sign);

// Sets r to zero; always kBnOk.
inline int SetZero(BigNum* r) {
    r->sign = 0;
    r->used = 0;
    return kBnOk;
}

}  // namespace bninternal
