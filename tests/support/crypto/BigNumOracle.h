/*
 * Lets tests compare BigNum results with OpenSSL: RandomSsl draws operands as BIGNUM, ToOurs
 * copies them over, and Text turns numbers of either kind into hexadecimal strings. The owning
 * pointers pair each library's objects with the free function that belongs to them.
 */
#pragma once

#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>

#include "support/crypto/BigNum.h"
#include "tests/support/crypto/CryptoTestUtil.h"

// Our numbers next to OpenSSL's BIGNUM, the independent reference.

struct BnDeleter {
    void operator()(BigNum* n) const { BnFree(n); }
};
using OwnedBn = std::unique_ptr<BigNum, BnDeleter>;

struct SslBnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using SslBn = std::unique_ptr<BIGNUM, SslBnDeleter>;

struct SslCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using SslCtx = std::unique_ptr<BN_CTX, SslCtxDeleter>;

inline OwnedBn NewBn(uint32_t capacity) {
    return OwnedBn(BnNew(capacity));
}

inline OwnedBn ToOurs(const BIGNUM* value, uint32_t extraWords = 2) {
    Bytes bytes(size_t(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    // The division rounds down, so extraWords must be at least 1 when the length is no multiple of
    // 4: 5 bytes give 1 + 2 = 3 words where 2 are needed.
    OwnedBn n = NewBn(uint32_t(bytes.size() / 4 + extraWords));
    BnFromBytes(bytes.data(), bytes.size(), n.get());
    n->sign = (BN_is_negative(value) && !BN_is_zero(value)) ? 1 : 0;
    return n;
}

inline SslBn ToSsl(const BigNum* value) {
    Bytes bytes(size_t(value->used) * 4);
    BnToBytes(value, bytes.size(), bytes.data());
    SslBn n(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
    // Zero is given no sign, so the Text of a zero does not depend on the sign field.
    BN_set_negative(n.get(), value->sign != 0 && value->used != 0);
    return n;
}

// Text for assertions: sign and hexadecimal magnitude.
inline std::string Text(const BigNum* value) {
    SslBn n = ToSsl(value);
    char* hex = BN_bn2hex(n.get());
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

inline std::string Text(const BIGNUM* value) {
    char* hex = BN_bn2hex(value);
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

// A random number of exactly `words` words (top word not zero), optionally
// with its top bits forced to ones, which exercises the division's corrections.
inline SslBn RandomSsl(std::mt19937& rng, size_t words, bool negative = false,
                       bool topOnes = false) {
    Bytes bytes = SeededBytes(rng, words * 4);
    if (words > 0) {
        // BN_bin2bn reads big-endian, so bytes[0] is the top byte and a nonzero value there fixes
        // the word count.
        if (bytes[0] == 0) bytes[0] = 1;
        if (topOnes) bytes[0] = bytes[1] = 0xff;
    }
    SslBn n(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr));
    BN_set_negative(n.get(), negative);
    return n;
}
