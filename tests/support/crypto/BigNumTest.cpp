/*
 * Tests BigNum arithmetic, Montgomery and modular exponentiation, primality, random numbers and
 * conversions. The comparison tests follow one path: draw BIGNUM operands, copy them with ToOurs,
 * run both libraries and compare the Text of the results. Result numbers get their capacity
 * beforehand, and a result too large for it must come back as kBnDoesNotFit. Other tests use small
 * fixed values to pin the return codes, which also carry answers: kBnInexact for a remainder or a
 * common factor, kBnInvalidArgument for a composite.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>

#include <cstring>

#include "support/crypto/BigNum.h"
#include "support/crypto/Random.h"
#include "tests/support/crypto/BigNumOracle.h"

namespace {

// Word counts around the Karatsuba switch (equal counts, multiple of 8, at
// least 18) and its recursion floor (16 words).
const size_t kSizes[] = {1,  2,  7,  15, 16, 17, 18, 23, 24, 25,
                         31, 32, 33, 40, 48, 63, 64, 65, 96, 128};

}  // namespace

TEST(BigNum, AddSubMulMatchOpenSsl) {
    std::mt19937 rng(1111);
    SslCtx ctx(BN_CTX_new());
    for (size_t sa : kSizes) {
        // For 16 words the partners have 16, 9 and 17, so equal counts, a much shorter and a
        // slightly longer second operand are covered.
        for (size_t sb : {sa, sa / 2 + 1, sa + 1}) {
            for (int signs = 0; signs < 4; ++signs) {
                SslBn a = RandomSsl(rng, sa, signs & 1);
                SslBn b = RandomSsl(rng, sb, signs & 2);
                OwnedBn oa = ToOurs(a.get()), ob = ToOurs(b.get());
                // The product needs up to sa + sb words and the sum one more than the longer
                // operand, so one number serves the three operations. It still holds the previous
                // result at the next call, and that must not leak into the new one.
                OwnedBn r = NewBn(uint32_t(sa + sb + 2));
                SslBn expected(BN_new());

                ASSERT_EQ(BnAdd(r.get(), oa.get(), ob.get()), kBnOk);
                BN_add(expected.get(), a.get(), b.get());
                ASSERT_EQ(Text(r.get()), Text(expected.get())) << "add " << sa << "x" << sb;

                ASSERT_EQ(BnSub(r.get(), oa.get(), ob.get()), kBnOk);
                BN_sub(expected.get(), a.get(), b.get());
                ASSERT_EQ(Text(r.get()), Text(expected.get())) << "sub " << sa << "x" << sb;

                ASSERT_EQ(BnMul(r.get(), oa.get(), ob.get()), kBnOk);
                BN_mul(expected.get(), a.get(), b.get(), ctx.get());
                ASSERT_EQ(Text(r.get()), Text(expected.get())) << "mul " << sa << "x" << sb;
            }
        }
    }
}

// All-ones operands make every carry in the Karatsuba middle term ripple.
TEST(BigNum, MultiplyWithAllOnesWordsMatchesOpenSsl) {
    SslCtx ctx(BN_CTX_new());
    for (size_t words : {16, 24, 32, 40, 64, 72, 128, 256}) {
        Bytes ones(words * 4, 0xff);
        Bytes mixed(words * 4, 0xff);
        // BN_bin2bn takes the first byte as the most significant, so the zeroed half is the top
        // one. ToOurs then sees no leading zeros: for 16 words b arrives with 8, which gives
        // operands of unequal length.
        for (size_t i = 0; i < mixed.size() / 2; ++i) mixed[i] = 0;  // low half ones only
        for (const Bytes* other : {&ones, &mixed}) {
            SslBn a(BN_bin2bn(ones.data(), int(ones.size()), nullptr));
            SslBn b(BN_bin2bn(other->data(), int(other->size()), nullptr));
            OwnedBn oa = ToOurs(a.get()), ob = ToOurs(b.get());
            OwnedBn r = NewBn(uint32_t(2 * words + 2));
            ASSERT_EQ(BnMul(r.get(), oa.get(), ob.get()), kBnOk);
            SslBn expected(BN_new());
            BN_mul(expected.get(), a.get(), b.get(), ctx.get());
            ASSERT_EQ(Text(r.get()), Text(expected.get())) << words;
        }
    }
}

TEST(BigNum, MissingArgumentsAreReported) {
    OwnedBn a = NewBn(2);
    EXPECT_EQ(BnAdd(nullptr, a.get(), a.get()), kBnMissingArgument);
    EXPECT_EQ(BnSub(a.get(), nullptr, a.get()), kBnMissingArgument);
    EXPECT_EQ(BnMul(a.get(), a.get(), nullptr), kBnMissingArgument);
    EXPECT_EQ(BnShiftLeft(nullptr, a.get(), 3), kBnMissingArgument);
    // The missing argument is the dividend; a null quotient or remainder is allowed, as
    // DivModEdgeCasesAndCodes shows.
    EXPECT_EQ(BnDivMod(a.get(), a.get(), nullptr, a.get()), kBnMissingArgument);
    EXPECT_EQ(ModExp(a.get(), a.get(), nullptr, a.get()), kBnMissingArgument);
    EXPECT_EQ(IsProbablePrime(nullptr, 3), kBnMissingArgument);
}

TEST(BigNum, SubtractingANumberFromItselfGivesZero) {
    OwnedBn a = NewBn(4);
    BnSetInt(a.get(), -12345);
    // The result is also both operands, so the inputs are overwritten while in use. Zero must end
    // with sign 0 although the operands were negative.
    ASSERT_EQ(BnSub(a.get(), a.get(), a.get()), kBnOk);
    EXPECT_TRUE(BnIsZero(a.get()));
    EXPECT_EQ(a->sign, 0);
}

TEST(BigNum, DivModMatchesOpenSsl) {
    std::mt19937 rng(2222);
    SslCtx ctx(BN_CTX_new());
    for (int round = 0; round < 300; ++round) {
        const size_t sa = 1 + rng() % 70;
        const size_t sb = 1 + rng() % sa;
        SslBn a = RandomSsl(rng, sa, rng() & 1, round % 3 == 0);
        SslBn b = RandomSsl(rng, sb, rng() & 1, round % 5 == 0);
        OwnedBn oa = ToOurs(a.get()), ob = ToOurs(b.get());
        OwnedBn q = NewBn(uint32_t(sa + 1)), r = NewBn(uint32_t(sb + 1));
        SslBn eq(BN_new()), er(BN_new());
        // BN_div truncates towards zero and gives the remainder the dividend's sign: -7 by 3 is
        // -2, remainder -1. BnDivMod has to follow the same convention.
        BN_div(eq.get(), er.get(), a.get(), b.get(), ctx.get());
        const int status = BnDivMod(q.get(), r.get(), oa.get(), ob.get());
        // The status tells whether the division came out even, so kBnInexact is an answer here and
        // not a failure.
        ASSERT_EQ(status, BN_is_zero(er.get()) ? kBnOk : kBnInexact) << round;
        ASSERT_EQ(Text(q.get()), Text(eq.get())) << "quotient, round " << round;
        ASSERT_EQ(Text(r.get()), Text(er.get())) << "remainder, round " << round;

        // The same division by a prefix of the divisor gives a dividend much
        // longer than the divisor.
        OwnedBn m = NewBn(uint32_t(sb + 1));
        SslBn em(BN_new());
        SslBn bAbs(BN_dup(b.get()));
        // BnMod is compared with BN_nnmod, whose result is not negative: -7 mod 3 is 2, where the
        // division above leaves -1. The divisor is made positive for this.
        BN_set_negative(bAbs.get(), 0);
        OwnedBn obAbs = ToOurs(bAbs.get());
        ASSERT_EQ(BnMod(m.get(), oa.get(), obAbs.get()), kBnOk);
        BN_nnmod(em.get(), a.get(), bAbs.get(), ctx.get());
        ASSERT_EQ(Text(m.get()), Text(em.get())) << "mod, round " << round;
    }
}

TEST(BigNum, DivModEdgeCasesAndCodes) {
    OwnedBn q = NewBn(4), r = NewBn(4), a = NewBn(4), b = NewBn(4);
    BnSetInt(a.get(), 10);
    BnSetInt(b.get(), 5);
    EXPECT_EQ(BnDivMod(q.get(), r.get(), a.get(), b.get()), kBnOk);
    // BN_bn2hex writes two digits per byte, so 2 reads as 02 and 10 as 0A.
    EXPECT_EQ(Text(q.get()), "02");
    EXPECT_TRUE(BnIsZero(r.get()));
    BnSetInt(b.get(), 3);
    EXPECT_EQ(BnDivMod(q.get(), r.get(), a.get(), b.get()), kBnInexact);
    EXPECT_EQ(Text(q.get()), "03");
    EXPECT_EQ(Text(r.get()), "01");
    // Smaller dividend: quotient 0, remainder the dividend.
    BnSetInt(b.get(), 11);
    EXPECT_EQ(BnDivMod(q.get(), r.get(), a.get(), b.get()), kBnInexact);
    EXPECT_TRUE(BnIsZero(q.get()));
    EXPECT_EQ(Text(r.get()), "0A");
    // Zero divisor.
    BnSetZero(b.get());
    EXPECT_EQ(BnDivMod(q.get(), r.get(), a.get(), b.get()), kBnInvalidArgument);
    // Only one output asked for.
    BnSetInt(b.get(), 4);
    // 10 by 4 is 2 remainder 2, so both calls with a single output expect 02. The status is
    // kBnInexact even where the remainder is not handed out.
    EXPECT_EQ(BnDivMod(nullptr, r.get(), a.get(), b.get()), kBnInexact);
    EXPECT_EQ(Text(r.get()), "02");
    EXPECT_EQ(BnDivMod(q.get(), nullptr, a.get(), b.get()), kBnInexact);
    EXPECT_EQ(Text(q.get()), "02");
}

TEST(BigNum, ModularArithmeticMatchesOpenSsl) {
    std::mt19937 rng(3333);
    SslCtx ctx(BN_CTX_new());
    for (int round = 0; round < 100; ++round) {
        const size_t sm = 1 + rng() % 40;
        SslBn m = RandomSsl(rng, sm);
        // Operands may be negative and up to two words longer than the modulus, so the functions
        // have to reduce them themselves.
        SslBn a = RandomSsl(rng, 1 + rng() % (sm + 2), rng() & 1);
        SslBn b = RandomSsl(rng, 1 + rng() % (sm + 2), rng() & 1);
        OwnedBn om = ToOurs(m.get()), oa = ToOurs(a.get()), ob = ToOurs(b.get());
        // Sized for the reduced result: a product of two operands can reach 2 sm + 4 words, so
        // BnMulMod needs working space apart from r.
        OwnedBn r = NewBn(uint32_t(sm + 1));
        SslBn e(BN_new());

        ASSERT_EQ(BnAddMod(r.get(), oa.get(), ob.get(), om.get()), kBnOk);
        BN_mod_add(e.get(), a.get(), b.get(), m.get(), ctx.get());
        ASSERT_EQ(Text(r.get()), Text(e.get())) << "addmod " << round;

        ASSERT_EQ(BnSubMod(r.get(), oa.get(), ob.get(), om.get()), kBnOk);
        BN_mod_sub(e.get(), a.get(), b.get(), m.get(), ctx.get());
        ASSERT_EQ(Text(r.get()), Text(e.get())) << "submod " << round;

        ASSERT_EQ(BnMulMod(r.get(), oa.get(), ob.get(), om.get()), kBnOk);
        BN_mod_mul(e.get(), a.get(), b.get(), m.get(), ctx.get());
        ASSERT_EQ(Text(r.get()), Text(e.get())) << "mulmod " << round;
    }
}

// A remainder that does not fit the result is reported, not silently dropped.
TEST(BigNum, MulModReportsAResultThatDoesNotFit) {
    std::mt19937 rng(3334);
    SslBn m = RandomSsl(rng, 8), a = RandomSsl(rng, 8), b = RandomSsl(rng, 8);
    OwnedBn om = ToOurs(m.get()), oa = ToOurs(a.get()), ob = ToOurs(b.get());
    OwnedBn tiny = NewBn(2);
    BnSetInt(tiny.get(), 77);
    // A remainder modulo an 8-word number is almost surely longer than 2 words. The 77 set above,
    // 4D in hexadecimal, shows that the target keeps its old value on this error.
    EXPECT_EQ(BnMulMod(tiny.get(), oa.get(), ob.get(), om.get()), kBnDoesNotFit);
    EXPECT_EQ(Text(tiny.get()), "4D");  // untouched
    OwnedBn small = NewBn(1);
    EXPECT_EQ(BnCopy(small.get(), oa.get()), kBnDoesNotFit);
    EXPECT_EQ(BnMul(small.get(), oa.get(), ob.get()), kBnDoesNotFit);
}

TEST(BigNum, ModInverseMatchesOpenSsl) {
    std::mt19937 rng(4444);
    SslCtx ctx(BN_CTX_new());
    int found = 0;
    for (int round = 0; round < 80; ++round) {
        SslBn m = RandomSsl(rng, 1 + rng() % 33);
        SslBn a = RandomSsl(rng, 1 + rng() % 33);
        OwnedBn om = ToOurs(m.get()), oa = ToOurs(a.get());
        OwnedBn r = NewBn(om->used + 1);
        SslBn e(BN_new());
        // BN_mod_inverse puts an entry on OpenSSL's error queue when there is no inverse. The mark
        // lets that expected entry be removed without touching earlier ones.
        ERR_set_mark();
        const bool exists = BN_mod_inverse(e.get(), a.get(), m.get(), ctx.get()) != nullptr;
        ERR_pop_to_mark();
        const int status = BnModInverse(r.get(), oa.get(), om.get());
        if (exists) {
            ++found;
            ASSERT_EQ(status, kBnOk) << round;
            ASSERT_EQ(Text(r.get()), Text(e.get())) << round;
        } else {
            ASSERT_EQ(status, kBnNoInverse) << round;
            ASSERT_TRUE(BnIsZero(r.get())) << round;
        }
    }
    // Two random numbers are coprime with a chance of about 0.61, so some 49 of the 80 rounds
    // should find an inverse. The bound makes sure that the success branch was really exercised.
    EXPECT_GT(found, 20);
}

TEST(BigNum, ModInverseCodes) {
    OwnedBn r = NewBn(4), a = NewBn(4), m = NewBn(4);
    // A nonzero start value makes the clearing visible: 2 and 4 share the factor 2, so no inverse
    // exists and r must become 0.
    BnSetInt(r.get(), 99);
    BnSetInt(a.get(), 2);
    BnSetInt(m.get(), 4);
    EXPECT_EQ(BnModInverse(r.get(), a.get(), m.get()), kBnNoInverse);
    EXPECT_TRUE(BnIsZero(r.get()));
    BnSetInt(a.get(), -3);
    // A negative number is refused here, whereas BnAddMod, BnSubMod and BnMulMod take negative
    // operands and reduce them.
    EXPECT_EQ(BnModInverse(r.get(), a.get(), m.get()), kBnNegativeInput);
    BnSetInt(a.get(), 3);
    BnSetInt(m.get(), 7);
    EXPECT_EQ(BnModInverse(r.get(), a.get(), m.get()), kBnOk);
    // 3 x 5 = 15 = 2 x 7 + 1.
    EXPECT_EQ(Text(r.get()), "05");
}

TEST(BigNum, GcdIsOneAndWordGcd) {
    OwnedBn a = NewBn(4), b = NewBn(4);
    BnSetInt(a.get(), 35);
    BnSetInt(b.get(), 64);
    // The answer comes as a status: kBnOk when the greatest common divisor is 1, kBnInexact when
    // it is larger, as with 35 and 21, which share 7.
    EXPECT_EQ(BnGcdIsOne(a.get(), b.get()), kBnOk);
    BnSetInt(b.get(), 21);
    EXPECT_EQ(BnGcdIsOne(a.get(), b.get()), kBnInexact);
    EXPECT_EQ(WordGcd(35, 21), 7u);
    EXPECT_EQ(WordGcd(0, 9), 9u);
    EXPECT_EQ(WordGcd(17, 0), 17u);
}

TEST(BigNum, ShiftsMatchOpenSsl) {
    std::mt19937 rng(5555);
    // The counts sit on and around word boundaries. The operand has at most 160 bits: 200 to the
    // right shifts everything out and gives 0, while 200 to the left needs up to 360 bits, 12 of
    // the 20 words.
    for (uint32_t bits : {0u, 1u, 31u, 32u, 33u, 64u, 95u, 200u}) {
        SslBn a = RandomSsl(rng, 5, rng() & 1);
        OwnedBn oa = ToOurs(a.get());
        OwnedBn r = NewBn(20);
        SslBn e(BN_new());
        ASSERT_EQ(BnShiftLeft(r.get(), oa.get(), bits), kBnOk);
        BN_lshift(e.get(), a.get(), int(bits));
        EXPECT_EQ(Text(r.get()), Text(e.get())) << "left " << bits;
        // The magnitude is shifted and the sign kept, as BN_rshift does: -5 shifted by 1 gives -2,
        // not -3.
        ASSERT_EQ(BnShiftRight(r.get(), oa.get(), bits), kBnOk);
        BN_rshift(e.get(), a.get(), int(bits));
        EXPECT_EQ(Text(r.get()), Text(e.get())) << "right " << bits;
    }
}

TEST(BigNum, CompareOrdersBySignThenMagnitude) {
    OwnedBn a = NewBn(2), b = NewBn(2);
    // The expected results are exactly -1, 0 or 1. Signed and magnitude order can differ: -5
    // against 3 gives -1 and 1, -4 against 4 gives -1 and 0.
    struct Case {
        int32_t a, b;
        int compare, magnitude;
    } cases[] = {{5, 3, 1, 1},    {3, 5, -1, -1},  {-5, 3, -1, 1}, {5, -3, 1, 1},
                 {-5, -3, -1, 1}, {-3, -5, 1, -1}, {0, 0, 0, 0},   {-4, 4, -1, 0}};
    for (const Case& c : cases) {
        BnSetInt(a.get(), c.a);
        BnSetInt(b.get(), c.b);
        EXPECT_EQ(BnCompare(a.get(), b.get()), c.compare) << c.a << " " << c.b;
        EXPECT_EQ(BnCompareMagnitude(a.get(), b.get()), c.magnitude) << c.a << " " << c.b;
    }
}

// --- Montgomery and exponentiation -------------------------------------------

TEST(Montgomery, MulAndSquareMatchTheDefinition) {
    std::mt19937 rng(6666);
    SslCtx ctx(BN_CTX_new());
    // 65 and more words take the Karatsuba squaring (67: an odd count).
    for (size_t words : {1, 3, 8, 16, 64, 65, 67, 96}) {
        SslBn n = RandomSsl(rng, words);
        // Montgomery reduction needs an odd modulus, since R is a power of two and must have an
        // inverse modulo n.
        BN_set_bit(n.get(), 0);
        SslBn a = RandomSsl(rng, words), b = RandomSsl(rng, words);
        BN_nnmod(a.get(), a.get(), n.get(), ctx.get());
        BN_nnmod(b.get(), b.get(), n.get(), ctx.get());
        OwnedBn on = ToOurs(n.get()), oa = ToOurs(a.get()), ob = ToOurs(b.get());
        MontContext* mont = MontNew();
        ASSERT_EQ(MontSetup(mont, on.get()), kBnOk);

        // R = 2^(32 (w + 1)); expected = a b R^-1 mod n.
        SslBn R(BN_new()), rInv(BN_new()), e(BN_new());
        // For one word R is 2^64, a full word above the modulus. Code that took R as 2^(32 w)
        // would give results off by a factor of 2^32 modulo n.
        BN_set_bit(R.get(), int(32 * (words + 1)));
        BN_mod_inverse(rInv.get(), R.get(), n.get(), ctx.get());
        SslBn rr(BN_new());
        BN_mod_sqr(rr.get(), R.get(), n.get(), ctx.get());
        // A Montgomery product with R^2 turns a into a R mod n, the form in which products can be
        // chained, so a wrong value here would spoil conversions that use it.
        EXPECT_EQ(Text(mont->rSquared), Text(rr.get())) << words;

        OwnedBn r = NewBn(uint32_t(words + 2));
        ASSERT_EQ(MontMul(r.get(), oa.get(), ob.get(), mont), kBnOk);
        BN_mod_mul(e.get(), a.get(), b.get(), n.get(), ctx.get());
        BN_mod_mul(e.get(), e.get(), rInv.get(), n.get(), ctx.get());
        EXPECT_EQ(Text(r.get()), Text(e.get())) << "mul " << words;

        ASSERT_EQ(MontSquare(r.get(), oa.get(), mont), kBnOk);
        BN_mod_mul(e.get(), a.get(), a.get(), n.get(), ctx.get());
        BN_mod_mul(e.get(), e.get(), rInv.get(), n.get(), ctx.get());
        EXPECT_EQ(Text(r.get()), Text(e.get())) << "square " << words;
        MontFree(mont);
    }
}

TEST(Montgomery, SetupRefusesAnEvenOrZeroModulus) {
    MontContext* mont = MontNew();
    OwnedBn n = NewBn(2);
    BnSetInt(n.get(), 10);
    // 10 shares the factor 2 with R, so R has no inverse modulo 10. The same context goes through
    // two refused setups and is still freed as usual.
    EXPECT_EQ(MontSetup(mont, n.get()), kBnInvalidArgument);
    BnSetZero(n.get());
    EXPECT_EQ(MontSetup(mont, n.get()), kBnInvalidArgument);
    MontFree(mont);
}

// Exponent lengths at each window-size boundary (1 below 24 bits, then 3, 4,
// 5 and 6 from 24, 80, 240 and 672 bits), over moduli of odd and even word
// counts.
TEST(ModExp, EveryWindowSizeMatchesOpenSslAndSquareAndMultiply) {
    std::mt19937 rng(7777);
    SslCtx ctx(BN_CTX_new());
    const int expBits[] = {1, 2, 17, 23, 24, 79, 80, 239, 240, 671, 672, 1024, 2048};
    for (size_t words : {1, 2, 3, 33, 64}) {
        SslBn n = RandomSsl(rng, words);
        BN_set_bit(n.get(), 0);
        OwnedBn on = ToOurs(n.get());
        for (int bits : expBits) {
            SslBn e(BN_new());
            // BN_RAND_TOP_ONE sets the top bit, so the exponent has exactly this many bits and
            // lands on the intended side of a window boundary. The value comes from OpenSSL's own
            // generator, so the seed of rng does not repeat it.
            BN_rand(e.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
            SslBn base = RandomSsl(rng, words + 1);  // above the modulus: reduced first
            OwnedBn oe = ToOurs(e.get()), ob = ToOurs(base.get());
            SslBn expected(BN_new());
            BN_mod_exp(expected.get(), base.get(), e.get(), n.get(), ctx.get());
            OwnedBn r = NewBn(uint32_t(words + 1));
            ASSERT_EQ(ModExp(r.get(), ob.get(), oe.get(), on.get()), kBnOk);
            ASSERT_EQ(Text(r.get()), Text(expected.get())) << words << " words, exp " << bits;
            // ModExpSimple is held to the same expected value, for moduli up to 33 words and
            // exponents up to 1024 bits.
            if (words <= 33 && bits <= 1024) {
                ASSERT_EQ(ModExpSimple(r.get(), ob.get(), oe.get(), on.get()), kBnOk);
                ASSERT_EQ(Text(r.get()), Text(expected.get())) << "simple " << words << " " << bits;
            }
        }
    }
}

TEST(ModExp, SpecialInputs) {
    std::mt19937 rng(7778);
    SslCtx ctx(BN_CTX_new());
    SslBn n = RandomSsl(rng, 4);
    BN_set_bit(n.get(), 0);
    OwnedBn on = ToOurs(n.get());
    OwnedBn r = NewBn(8), base = NewBn(8), e = NewBn(8);

    // Zero exponent gives 1.
    BnSetInt(base.get(), 12345);
    BnSetZero(e.get());
    ASSERT_EQ(ModExp(r.get(), base.get(), e.get(), on.get()), kBnOk);
    EXPECT_EQ(Text(r.get()), "01");
    // A base that is a multiple of the modulus gives 0.
    BnCopy(base.get(), on.get());
    BnSetInt(e.get(), 65537);
    ASSERT_EQ(ModExp(r.get(), base.get(), e.get(), on.get()), kBnOk);
    EXPECT_TRUE(BnIsZero(r.get()));
    // A negative base is reduced into [0, n).
    BnSetInt(base.get(), -2);
    BnSetInt(e.get(), 3);
    ASSERT_EQ(ModExp(r.get(), base.get(), e.get(), on.get()), kBnOk);
    SslBn expected(BN_new()), minus8(BN_new());
    BN_set_word(minus8.get(), 8);
    // (-2)^3 is -8, which reduces to n - 8.
    BN_sub(expected.get(), n.get(), minus8.get());
    EXPECT_EQ(Text(r.get()), Text(expected.get()));
    // An even modulus is refused rather than giving a wrong result.
    OwnedBn even = NewBn(2);
    BnSetInt(even.get(), 100);
    EXPECT_EQ(ModExp(r.get(), base.get(), e.get(), even.get()), kBnInvalidArgument);
    // A result that does not fit its target.
    OwnedBn small = NewBn(1);
    BnSetInt(base.get(), 3);
    BnSetInt(e.get(), 1000);
    // 3^1000 has 1585 bits and wraps around the 4-word modulus, so the residue is almost surely
    // longer than one word. An exponent of 3 would give 27, which fits.
    EXPECT_EQ(ModExp(small.get(), base.get(), e.get(), on.get()), kBnDoesNotFit);
}

// --- Primality and random numbers --------------------------------------------

TEST(IsProbablePrime, AcceptsPrimesAndRejectsComposites) {
    // n starts as null, so BnFromHex allocates the number and the lambda has to free it, after the
    // test has used it.
    auto check = [](const char* hex, int rounds) {
        BigNum* n = nullptr;
        EXPECT_EQ(BnFromHex(hex, &n), kBnOk) << hex;
        const int result = IsProbablePrime(n, rounds);
        BnFree(n);
        return result;
    };
    // Primes: small ones (including the trial divisors themselves), Mersenne
    // primes 2^127 - 1 and 2^521 - 1.
    for (const char* prime : {"2", "3", "7", "10F", "115", "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}) {
        // 10F is 271, the bound named below, and 115 is 277, the next prime after it.
        EXPECT_EQ(check(prime, 15), kBnOk) << prime;
    }
    const std::string m521 = "1" + std::string(130, 'F');
    EXPECT_EQ(check(m521.c_str(), 5), kBnOk);
    // Composites: 0, 1, evens, 561 (Carmichael, caught by 3), Carmichael
    // numbers with every factor above 271 (307 x 613 x 919 and others), a
    // square of a prime, a product of two Mersenne primes.
    for (const char* composite :
         {"0", "1", "4", "100", "231", "A4EF849", "CEC7079", "DA3DAE1", "12BB9", "13A30"}) {
        // Carmichael numbers satisfy Fermat's test for bases coprime to them, so trial division up
        // to 271 and that test would hardly reject A4EF849 = 307 x 613 x 919. 12BB9 is 76729, the
        // square of 277.
        EXPECT_EQ(check(composite, 20), kBnInvalidArgument) << composite;
    }
    SslCtx ctx(BN_CTX_new());
    BIGNUM* rawP = nullptr;
    BIGNUM* rawQ = nullptr;
    BN_hex2bn(&rawP, "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    BN_hex2bn(&rawQ, m521.c_str());
    SslBn p(rawP), q(rawQ), pq(BN_new());
    BN_mul(pq.get(), p.get(), q.get(), ctx.get());
    OwnedBn opq = ToOurs(pq.get());
    EXPECT_EQ(IsProbablePrime(opq.get(), 3), kBnInvalidArgument);
}

TEST(IsProbablePrime, AgreesWithOpenSslOnLargePrimes) {
    SslCtx ctx(BN_CTX_new());
    // Primes of the sizes key generation draws, with its round counts.
    for (int bits : {256, 512, 1024}) {
        SslBn p(BN_new());
        ASSERT_EQ(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, nullptr), 1);
        OwnedBn op = ToOurs(p.get());
        EXPECT_EQ(IsProbablePrime(op.get(), bits >= 1024 ? 3 : 5), kBnOk) << bits;
        // Its neighbour two above is almost never prime; OpenSSL decides.
        BN_add_word(p.get(), 2);
        OwnedBn next = ToOurs(p.get());
        // BN_check_prime returns 1 for a prime, so OpenSSL's verdict chooses which status is
        // expected.
        const int theirs = BN_check_prime(p.get(), ctx.get(), nullptr);
        EXPECT_EQ(IsProbablePrime(next.get(), 15), theirs == 1 ? kBnOk : kBnInvalidArgument);
    }
}

TEST(BnRandomBits, StaysWithinTheRequestedBits) {
    // 8 words are 256 bits, which is why 257 bits do not fit below.
    OwnedBn n = NewBn(8);
    uint32_t longest = 0;
    for (uint32_t bits : {1u, 7u, 32u, 33u, 100u, 256u}) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(BnRandomBits(n.get(), bits), kBnOk);
            ASSERT_LE(BnBitLength(n.get()), bits);
            if (bits == 256) longest = std::max(longest, BnBitLength(n.get()));
        }
    }
    // A draw may be shorter than requested, because its top bits can be 0. A uniform 256-bit draw
    // has 250 bits or fewer with a chance of 1 in 64, so twenty such draws in a row would mean
    // that the high bits are not filled.
    EXPECT_GT(longest, 250u);
    EXPECT_EQ(BnRandomBits(n.get(), 257), kBnDoesNotFit);
    ASSERT_EQ(BnRandomBits(n.get(), 0), kBnOk);
    EXPECT_TRUE(BnIsZero(n.get()));
}

TEST(FillRandomBytes, FillsAndWritesNothingForZero) {
    uint8_t buffer[64];
    std::memset(buffer, 0xAB, sizeof(buffer));
    EXPECT_EQ(FillRandomBytes(buffer, 0), 0);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0xAB);
    uint8_t a[64], b[64];
    ASSERT_EQ(FillRandomBytes(a, sizeof(a)), 0);
    ASSERT_EQ(FillRandomBytes(b, sizeof(b)), 0);
    // Two random 64-byte fills agree by chance once in 2^512, so equal buffers would point to a
    // constant fill.
    EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

// --- Numbers and conversions -------------------------------------------------

TEST(BigNumConversion, BytesRoundTripWithLeadingZeros) {
    const Bytes bytes = FromHex("0000000102030405060708090a");
    OwnedBn n = NewBn(4);
    ASSERT_EQ(BnFromBytes(bytes.data(), bytes.size(), n.get()), kBnOk);
    // Of the 13 bytes the first three are zero and do not count, which leaves 10 bytes in 3 words.
    // The top byte is 01, so the length is 9 x 8 + 1 = 73 bits.
    EXPECT_EQ(n->used, 3u);
    EXPECT_EQ(BnBitLength(n.get()), 73u);
    Bytes out(16);
    BnToBytes(n.get(), out.size(), out.data());
    EXPECT_EQ(ToHex(out), "0000000000000102030405060708090a");
    // A null pointer gives kBnInvalidArgument here, not the kBnMissingArgument of the arithmetic
    // functions and BnToBytesChecked.
    EXPECT_EQ(BnFromBytes(nullptr, 4, n.get()), kBnInvalidArgument);
    EXPECT_EQ(BnFromBytes(bytes.data(), bytes.size(), nullptr), kBnInvalidArgument);
    OwnedBn tiny = NewBn(2);
    EXPECT_EQ(BnFromBytes(bytes.data(), bytes.size(), tiny.get()), kBnDoesNotFit);
}

TEST(BigNumConversion, CheckedBytesMarkNegativesAndRefuseOverflow) {
    OwnedBn n = NewBn(2);
    BnSetInt(n.get(), -0x1234);
    uint8_t out[4];
    ASSERT_EQ(BnToBytesChecked(n.get(), 3, out), kBnOk);
    // 2d is the ASCII minus sign, placed in front of the magnitude. It takes a byte of its own, so
    // -0x1234 needs 3 bytes and the call with 2 is refused.
    EXPECT_EQ(ToHex(out, 3), "2d1234");
    EXPECT_EQ(BnToBytesChecked(n.get(), 2, out), kBnDoesNotFit);
    BnSetInt(n.get(), 0x123456);
    EXPECT_EQ(BnToBytesChecked(n.get(), 2, out), kBnDoesNotFit);
    EXPECT_EQ(BnToBytesChecked(nullptr, 2, out), kBnMissingArgument);
}

TEST(BigNumConversion, HexTexts) {
    BigNum* n = nullptr;
    // n is null, so a number is allocated; later calls pass it again and must leave it alone when
    // the text is bad. BnFree below releases it.
    ASSERT_EQ(BnFromHex("-00aBcDeF0123456789", &n), kBnOk);
    EXPECT_EQ(Text(n), "-ABCDEF0123456789");
    EXPECT_EQ(BnFromHex("12 34", &n), kBnInvalidArgument);
    EXPECT_EQ(BnFromHex("12g4", &n), kBnInvalidArgument);
    EXPECT_EQ(Text(n), "-ABCDEF0123456789");  // unchanged
    OwnedBn small = NewBn(1);
    // s points to the number that small owns, so BnFromHex has to work with that capacity: nine
    // digits exceed one word of eight.
    BigNum* s = small.get();
    EXPECT_EQ(BnFromHex("123456789", &s), kBnDoesNotFit);
    BnFree(n);

    Bytes bytes;
    ASSERT_TRUE(HexToBytes("abc", bytes));
    EXPECT_EQ(ToHex(bytes), "0abc");
    ASSERT_TRUE(HexToBytes("00FF", bytes));
    EXPECT_EQ(ToHex(bytes), "00ff");
    EXPECT_FALSE(HexToBytes("0x12", bytes));
}

TEST(BigNumConversion, DigitTexts) {
    OwnedBn n = NewBn(2);
    BnSetInt(n.get(), 0);
    EXPECT_EQ(BnToBinaryText(n.get()), "0");
    EXPECT_EQ(BnToBase4Text(n.get()), "0");
    BnSetInt(n.get(), 0x2d);  // 45
    EXPECT_EQ(BnToBinaryText(n.get()), "101101");
    // 45 is 2 x 16 + 3 x 4 + 1, hence 231 in base 4.
    EXPECT_EQ(BnToBase4Text(n.get()), "231");
    char buffer[40];
    // The digits come out in reverse and the return value is their count. For 0 that count is 0,
    // where the text functions above give one digit.
    const size_t count = IntToText(45, buffer, 10);
    EXPECT_EQ(std::string(buffer, count), "54");  // least significant first
    EXPECT_EQ(IntToText(0, buffer, 10), 0u);
    EXPECT_EQ(std::string(buffer, IntToText(0xfe, buffer, 16)), "ef");
}

TEST(BigNumConversion, WordBytesAndPrint) {
    OwnedBn n = NewBn(3);
    const uint8_t raw[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // The bytes are little-endian: 01 02 03 04 form the low word 04030201, and 05 starts the
    // second word.
    ASSERT_EQ(BnFromWordBytes(n.get(), raw, sizeof(raw)), kBnOk);
    EXPECT_EQ(Text(n.get()),
              "050403020"
              "1");
    EXPECT_EQ(ToHex(BnWordBytes(n.get())), "010203040500000000");
    OwnedBn tiny = NewBn(1);
    EXPECT_EQ(BnFromWordBytes(tiny.get(), raw, sizeof(raw)), kBnDoesNotFit);

    n->sign = 1;
    testing::internal::CaptureStdout();
    BnPrint("value", n.get());
    // The minus sign, or a space, comes right after the name, then the number of used words and
    // the words from the highest down.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "          value-2 :00000005 04030201 \n");
    n->sign = 0;
    testing::internal::CaptureStdout();
    BnPrint("value", n.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "          value 2 :00000005 04030201 \n");
}

TEST(BigNumConversion, NumbersInCallerMemoryAndArrays) {
    // Room for the header and four 32-bit words. BnInitAt builds the number inside this array, so
    // the array must outlive n and no BnFree is called for it.
    alignas(8) uint8_t memory[kBnHeaderSize + 4 * 4];
    BigNum* n = BnInitAt(memory, 4);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(BnIsZero(n));
    EXPECT_EQ(BnSetInt(n, 7), kBnOk);
    // 7 is 111 in binary, so bit 3 is clear. Positions outside the number, -1 and 500, also count
    // as 0.
    EXPECT_EQ(BnTestBit(n, 0), 1);
    EXPECT_EQ(BnTestBit(n, 3), 0);
    EXPECT_EQ(BnTestBit(n, -1), 0);
    EXPECT_EQ(BnTestBit(n, 500), 0);

    BigNum** array = BnNewArray(5, 3);
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(array[i]->capacity, 5u);
        EXPECT_EQ(BnSetInt(array[i], i + 1), kBnOk);
    }
    ASSERT_EQ(BnAdd(array[2], array[0], array[1]), kBnOk);
    EXPECT_EQ(Text(array[2]), "03");
    BnFreeArray(array);

    OwnedBn word(BnNewWord(3, 0xdeadbeef));
    EXPECT_EQ(Text(word.get()), "DEADBEEF");
    // The value 7 takes the first word after the header; the other three words, 12 bytes, must be
    // zero.
    EXPECT_TRUE(IsAllZero(memory + kBnHeaderSize + 4, 12));
    const uint8_t zeros[3] = {0, 0, 0}, notZero[3] = {0, 0, 1};
    EXPECT_TRUE(IsAllZero(zeros, 3));
    EXPECT_FALSE(IsAllZero(notZero, 3));
}
