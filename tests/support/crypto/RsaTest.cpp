/*
 * Checks RSA key generation, encryption, signatures and padding by running them against OpenSSL:
 * what one side encrypts or signs, the other decrypts or verifies. A fixture makes the keys once
 * and shares them, and small wrappers give both libraries the same shape of call on byte vectors.
 * Further tests drive the padding functions directly on hand-made blocks, including one that uses
 * a protected memory page to see how far the decoder reads. The define has to stand before the
 * OpenSSL headers, since it silences their deprecation warnings.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "support/crypto/Rsa.h"
#include "support/crypto/RsaPadding.h"
#include "support/crypto/Sha2.h"
#include "tests/support/crypto/BigNumOracle.h"

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// One key as our interface sees it (byte strings of k bytes) and as OpenSSL
// holds it.
struct Key {
    // Big-endian numbers. The width of n defines k; e is 3 bytes in OpenSSL's keys but k bytes,
    // padded with zeros in front, in ours, so the tests cover both widths.
    Bytes n, e, d;
    uint32_t bits = 0;
    Pkey pkey;
    size_t k() const { return n.size(); }
};

// Reads one number of the key and pads it with zeros in front to exactly length bytes, so a
// private exponent that happens to be short still fills its field. OpenSSL allocates value, so it
// must be freed here, and it is wiped as well because it can be d.
Bytes BnParam(const EVP_PKEY* pkey, const char* name, size_t length) {
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &value), 1);
    Bytes out(length);
    BN_bn2binpad(value, out.data(), int(length));
    BN_clear_free(value);
    return out;
}

std::unique_ptr<Key> OpenSslKey(int bits) {
    auto key = std::make_unique<Key>();
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits);
    EVP_PKEY* raw = nullptr;
    EXPECT_EQ(EVP_PKEY_generate(ctx.get(), &raw), 1);
    key->pkey.reset(raw);
    // Rounds up to whole bytes: 1024 bits give 128, while 1025 give 129 with a single bit in the
    // first byte.
    const size_t k = size_t(bits + 7) / 8;
    key->n = BnParam(raw, OSSL_PKEY_PARAM_RSA_N, k);
    // OpenSSL's default exponent 65537 is 01 00 01, which fits these 3 bytes exactly.
    key->e = BnParam(raw, OSSL_PKEY_PARAM_RSA_E, 3);
    key->d = BnParam(raw, OSSL_PKEY_PARAM_RSA_D, k);
    key->bits = uint32_t(bits);
    EXPECT_EQ(EVP_PKEY_get_bits(raw), bits);
    return key;
}

// Hands our key (n, e, d only) to OpenSSL.
Pkey ImportKey(const Bytes& n, const Bytes& e, const Bytes& d) {
    SslBn bn(BN_bin2bn(n.data(), int(n.size()), nullptr));
    SslBn be(BN_bin2bn(e.data(), int(e.size()), nullptr));
    SslBn bd(BN_bin2bn(d.data(), int(d.size()), nullptr));
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bd.get());
    // The builder keeps only pointers to the numbers until this call copies their values, so bn,
    // be and bd must live at least this far.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY_fromdata_init(ctx.get());
    EVP_PKEY* raw = nullptr;
    // On failure raw stays null and the caller gets an empty Pkey, which the key generation test
    // checks before using it.
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params), 1);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return Pkey(raw);
}

// Generates a key with our code and imports it into OpenSSL at once. The buffers have bits / 8
// bytes without rounding up, so bits must be a multiple of 8. All three numbers are expected at
// full width, even the small exponent.
std::unique_ptr<Key> OurKey(uint32_t bits) {
    auto key = std::make_unique<Key>();
    key->n.resize(bits / 8);
    key->e.resize(bits / 8);
    key->d.resize(bits / 8);
    size_t nl = 0, el = 0, dl = 0;
    EXPECT_EQ(RsaGenerateKeyPair(bits, key->n.data(), &nl, key->e.data(), &el, key->d.data(), &dl),
              0);
    EXPECT_EQ(nl, bits / 8);
    EXPECT_EQ(el, bits / 8);
    EXPECT_EQ(dl, bits / 8);
    key->bits = bits;
    key->pkey = ImportKey(key->n, key->e, key->d);
    return key;
}

// Names a scheme for both sides: SetPadding turns it into OpenSSL settings, and Word into our
// padding word. The two must stay in step, or the cross-checks would compare different schemes.
enum class Padding { kOaep, kPkcs1, kNone, kPss };

// Sets OpenSSL's padding for one scheme, always with SHA-256 and MGF1-SHA-256.
void SetPadding(EVP_PKEY_CTX* ctx, Padding padding, bool signature) {
    // The context must already be initialised for its operation, because OpenSSL accepts these
    // settings only after that step.
    switch (padding) {
        case Padding::kOaep:
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256());
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
            break;
        case Padding::kPkcs1:
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
            // A PKCS #1 signature block names its hash, so OpenSSL needs the digest type to build
            // or check it. The encryption block has no such field, hence the flag.
            if (signature) EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
            break;
        case Padding::kNone:
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
            break;
        case Padding::kPss:
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
            // The salt is as long as the digest. With a fixed length OpenSSL also insists on it
            // when verifying, so our signatures pass only if they carry a 32-byte salt.
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
            break;
    }
}

Bytes SslEncrypt(EVP_PKEY* pkey, Padding padding, const Bytes& message) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    SetPadding(ctx.get(), padding, false);
    size_t length = 0;
    // With a null output this call only reports the needed buffer size; the second call does the
    // work and sets the real length. The other OpenSSL wrappers that produce output follow the
    // same two steps.
    EVP_PKEY_encrypt(ctx.get(), nullptr, &length, message.data(), message.size());
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, message.data(), message.size()), 1);
    out.resize(length);
    return out;
}

// Empty on failure.
Bytes SslDecrypt(EVP_PKEY* pkey, Padding padding, const Bytes& cipher) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
    SetPadding(ctx.get(), padding, false);
    size_t length = 0;
    EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher.data(), cipher.size());
    Bytes out(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, cipher.data(), cipher.size()) != 1) {
        return {};
    }
    // The size asked for first is an upper bound of the whole block; the message inside can be
    // shorter, so the buffer is cut to the length the second call reported.
    out.resize(length);
    return out;
}

// Takes a finished digest, not a message: EVP_PKEY_sign does no hashing of its own, so callers run
// Sha256Of first.
Bytes SslSign(EVP_PKEY* pkey, Padding padding, const Bytes& digest) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    SetPadding(ctx.get(), padding, true);
    size_t length = 0;
    EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size());
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), out.data(), &length, digest.data(), digest.size()), 1);
    out.resize(length);
    return out;
}

bool SslVerify(EVP_PKEY* pkey, Padding padding, const Bytes& digest, const Bytes& signature) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    EXPECT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    SetPadding(ctx.get(), padding, true);
    // OpenSSL can answer 0 or a negative number when it does not accept the signature, so only
    // exactly 1 counts as success.
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                           digest.size()) == 1;
}

// PKCS #1 maps to the encryption word here. OpenSSL has one constant for both uses, but our
// interface keeps them apart, so signature tests must pass kPkcs1Sign instead.
uint32_t Word(Padding padding) {
    switch (padding) {
        case Padding::kOaep:
            return kRsaOaepSha256;
        case Padding::kPkcs1:
            return RsaPaddingWord(RSA_PAD_PKCS1_ENC, RSA_HASH_SHA256);
        case Padding::kNone:
            return RsaPaddingWord(RSA_PAD_NONE, RSA_HASH_SHA256);
        case Padding::kPss:
            return RsaPaddingWord(RSA_PAD_PSS, RSA_HASH_SHA256);
    }
    return 0;
}

const uint32_t kPkcs1Sign = RsaPaddingWord(RSA_PAD_PKCS1_SIGN, RSA_HASH_SHA256);

// On failure out still holds k bytes rather than becoming empty, so its content means something
// only when the status is 0.
int OurEncrypt(const Key& key, uint32_t word, const Bytes& message, Bytes& out) {
    out.assign(key.k(), 0);
    size_t length = 0;
    const int status = RsaEncrypt(word, key.n.data(), key.k(), key.e.data(), key.e.size(),
                                  message.data(), message.size(), out.data(), &length);
    if (status == 0) {
        EXPECT_EQ(length, key.k());
    }
    return status;
}

// The output buffer has k bytes, enough for any scheme's message. Afterwards it shrinks to the
// reported length, and to nothing on failure, so an old plaintext cannot pass a later comparison.
int OurDecrypt(const Key& key, uint32_t word, const Bytes& cipher, Bytes& out) {
    out.assign(key.k(), 0);
    size_t length = 0;
    const int status = RsaDecrypt(word, key.n.data(), key.k(), key.d.data(), key.d.size(),
                                  cipher.data(), cipher.size(), out.data(), &length);
    out.resize(status == 0 ? length : 0);
    return status;
}

int OurSign(const Key& key, uint32_t word, const Bytes& digest, Bytes& out) {
    out.assign(key.k(), 0);
    size_t length = 0;
    const int status = RsaSign(word, key.n.data(), key.k(), key.d.data(), key.d.size(),
                               digest.data(), digest.size(), out.data(), &length);
    if (status == 0) {
        EXPECT_EQ(length, key.k());
    }
    return status;
}

// Two results come back: the return value tells whether the check could be carried out, and
// verdict tells its outcome, 1 for a match and -1 for a mismatch. A bad signature therefore gives
// status 0 with verdict -1, and tests look at both.
int OurVerify(const Key& key, uint32_t word, const Bytes& digest, const Bytes& signature,
              int* verdict) {
    return RsaVerify(word, key.n.data(), key.k(), key.e.data(), key.e.size(), digest.data(),
                     digest.size(), signature.data(), signature.size(), verdict);
}

Bytes Sha256Of(const Bytes& data) {
    Bytes digest(32);
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, data.data(), data.size());
    Sha256Final(&context, digest.data());
    return digest;
}

// Keys made once for the whole program: OpenSSL's of 1025, 1024 and 2048 bits
// (1025 puts PSS's leading zero byte in play) and ours of 1024 and 2048.
class RsaTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static pointer takes over ownership from the unique_ptr here and keeps it until
        // TearDownTestSuite deletes the key.
        ssl1024_ = OpenSslKey(1024).release();
        ssl2048_ = OpenSslKey(2048).release();
        ssl1025_ = OpenSslKey(1025).release();
        ours1024_ = OurKey(1024).release();
        ours2048_ = OurKey(2048).release();
    }
    static void TearDownTestSuite() {
        for (Key* key : {ssl1024_, ssl2048_, ssl1025_, ours1024_, ours2048_}) delete key;
    }
    static std::vector<const Key*> AllKeys() {
        return {ssl1024_, ssl2048_, ssl1025_, ours1024_, ours2048_};
    }

    // Static because googletest builds a new fixture object for each test, while key generation is
    // slow and should run once. Tests share these keys and must not change them.
    static Key* ssl1024_;
    static Key* ssl2048_;
    static Key* ssl1025_;
    static Key* ours1024_;
    static Key* ours2048_;
};

Key* RsaTest::ssl1024_ = nullptr;
Key* RsaTest::ssl2048_ = nullptr;
Key* RsaTest::ssl1025_ = nullptr;
Key* RsaTest::ours1024_ = nullptr;
Key* RsaTest::ours2048_ = nullptr;

}  // namespace

TEST_F(RsaTest, GeneratedKeysHaveTheRequestedSizeAndWorkInOpenSsl) {
    for (const Key* key : {ours1024_, ours2048_}) {
        OwnedBn n = NewBn(key->bits / 32 + 2);
        BnFromBytes(key->n.data(), key->n.size(), n.get());
        // The exact bit length means the top bit is set. A product of two half-size primes can
        // come out one bit short, which this would catch.
        EXPECT_EQ(BnBitLength(n.get()), key->bits);
        const size_t k = key->k();
        // Keeps the index k - 3 below from wrapping round if the modulus came back empty.
        ASSERT_GE(k, 3u);
        Bytes expectedE(k, 0);
        expectedE[k - 3] = 0x01;
        expectedE[k - 1] = 0x01;
        EXPECT_EQ(ToHex(key->e), ToHex(expectedE));
        ASSERT_NE(key->pkey, nullptr);
        // OpenSSL encrypts and decrypts under the key on its own.
        const Bytes message = FromText("a message for the generated key");
        const Bytes cipher = SslEncrypt(key->pkey.get(), Padding::kOaep, message);
        EXPECT_EQ(SslDecrypt(key->pkey.get(), Padding::kOaep, cipher), message);
    }
}

TEST_F(RsaTest, OaepInteroperatesWithOpenSslBothWays) {
    std::mt19937 rng(8101);
    for (const Key* key : AllKeys()) {
        // OAEP with SHA-256 spends two 32-byte hashes and 2 further bytes, 66 in all. That leaves
        // 62 message bytes for 1024 bits, 63 for 1025 and 190 for 2048.
        const size_t limit = key->k() - 66;
        for (size_t length : {size_t(0), size_t(1), size_t(32), limit - 1, limit}) {
            const Bytes message = SeededBytes(rng, length);
            Bytes cipher;
            ASSERT_EQ(OurEncrypt(*key, kRsaOaepSha256, message, cipher), 0) << key->bits;
            EXPECT_EQ(SslDecrypt(key->pkey.get(), Padding::kOaep, cipher), message)
                << key->bits << " length " << length;
            Bytes plain;
            ASSERT_EQ(OurDecrypt(*key, kRsaOaepSha256,
                                 SslEncrypt(key->pkey.get(), Padding::kOaep, message), plain),
                      0)
                << key->bits << " length " << length;
            EXPECT_EQ(plain, message) << key->bits << " length " << length;
        }
    }
}

TEST_F(RsaTest, OaepMessageLimitAndFreshSeeds) {
    const Key& key = *ssl2048_;
    Bytes cipher;
    // The modulus has 256 bytes, so 256 - 66 = 190 is the longest message that fits; one byte more
    // must be refused.
    EXPECT_EQ(OurEncrypt(key, kRsaOaepSha256, Bytes(190, 0x61), cipher), 0);
    EXPECT_EQ(OurEncrypt(key, kRsaOaepSha256, Bytes(191, 0x61), cipher), -1);
    // Two encryptions of one message differ and both decrypt to it.
    Bytes first, second, plain;
    ASSERT_EQ(OurEncrypt(key, kRsaOaepSha256, FromText("same"), first), 0);
    ASSERT_EQ(OurEncrypt(key, kRsaOaepSha256, FromText("same"), second), 0);
    // OAEP mixes in a random seed, so equal ciphertexts would mean the seed was not renewed.
    EXPECT_NE(first, second);
    ASSERT_EQ(OurDecrypt(key, kRsaOaepSha256, first, plain), 0);
    EXPECT_EQ(plain, FromText("same"));
    ASSERT_EQ(OurDecrypt(key, kRsaOaepSha256, second, plain), 0);
    EXPECT_EQ(plain, FromText("same"));
    // A changed cipher byte fails the padding check.
    first[100] ^= 0x01;
    EXPECT_EQ(OurDecrypt(key, kRsaOaepSha256, first, plain), -1);
}

TEST_F(RsaTest, Pkcs1EncryptionInteroperatesAndKeepsItsLimit) {
    std::mt19937 rng(8102);
    for (const Key* key : AllKeys()) {
        // The block needs 00 02, at least 8 padding bytes and a 00 separator, 11 bytes together.
        // At k - 11 the padding is at its shortest.
        for (size_t length : {size_t(0), size_t(5), key->k() - 11}) {
            const Bytes message = SeededBytes(rng, length);
            Bytes cipher, plain;
            const uint32_t word = Word(Padding::kPkcs1);
            ASSERT_EQ(OurEncrypt(*key, word, message, cipher), 0);
            EXPECT_EQ(SslDecrypt(key->pkey.get(), Padding::kPkcs1, cipher), message);
            ASSERT_EQ(OurDecrypt(*key, word, SslEncrypt(key->pkey.get(), Padding::kPkcs1, message),
                                 plain),
                      0);
            EXPECT_EQ(plain, message);
        }
    }
    Bytes cipher;
    const uint32_t word = Word(Padding::kPkcs1);
    EXPECT_EQ(OurEncrypt(*ssl1024_, word, Bytes(117, 0x62), cipher), 0);
    // The limit is 128 - 11 = 117 bytes. A message that is too long gives -2 here but -1 under
    // OAEP, so code that calls RsaEncrypt should test for nonzero rather than for one value.
    EXPECT_EQ(OurEncrypt(*ssl1024_, word, Bytes(118, 0x62), cipher), -2);
}

TEST_F(RsaTest, RawOperationsEqualOpenSsl) {
    std::mt19937 rng(8103);
    const uint32_t word = Word(Padding::kNone);
    for (const Key* key : AllKeys()) {
        Bytes message = SeededBytes(rng, key->k());
        // This is enough for every key, even the 1025-bit one whose modulus starts with 0x01: a
        // k-byte number with a zero first byte is smaller than one with a nonzero first byte.
        message[0] = 0;  // below the modulus
        Bytes cipher, plain;
        ASSERT_EQ(OurEncrypt(*key, word, message, cipher), 0);
        // Raw RSA adds nothing random, so the ciphertexts can be compared byte for byte, which the
        // padded encryption schemes do not allow.
        EXPECT_EQ(cipher, SslEncrypt(key->pkey.get(), Padding::kNone, message)) << key->bits;
        ASSERT_EQ(OurDecrypt(*key, word, cipher, plain), 0);
        // The message starts with a zero byte, so equality also requires raw decryption to return
        // all k bytes and not strip zeros in front.
        EXPECT_EQ(plain, message);
        // A short value is right-aligned behind zeros.
        ASSERT_EQ(OurEncrypt(*key, word, FromText("xy"), cipher), 0);
        Bytes padded(key->k(), 0);
        padded[key->k() - 2] = 'x';
        padded[key->k() - 1] = 'y';
        EXPECT_EQ(SslDecrypt(key->pkey.get(), Padding::kNone, cipher), padded);
        // A value at or above the modulus is refused.
        EXPECT_EQ(OurDecrypt(*key, word, Bytes(key->k(), 0xff), plain), -1);
    }
}

TEST_F(RsaTest, Pkcs1SignaturesEqualOpenSslsAndVerifyBothWays) {
    std::mt19937 rng(8104);
    for (const Key* key : AllKeys()) {
        const Bytes digest = Sha256Of(SeededBytes(rng, 100));
        Bytes signature;
        ASSERT_EQ(OurSign(*key, kPkcs1Sign, digest, signature), 0);
        // The encoding is deterministic: the bytes equal OpenSSL's.
        EXPECT_EQ(ToHex(signature), ToHex(SslSign(key->pkey.get(), Padding::kPkcs1, digest)))
            << key->bits;
        EXPECT_TRUE(SslVerify(key->pkey.get(), Padding::kPkcs1, digest, signature));
        int verdict = 0;
        ASSERT_EQ(OurVerify(*key, kPkcs1Sign, digest, signature, &verdict), 0);
        EXPECT_EQ(verdict, 1);
        Bytes changed = digest;
        changed[7] ^= 0x40;
        // A mismatch is an outcome, not an error, so the status stays 0. The variable still holds
        // 1 from the check before, so -1 can only have been written by this call.
        ASSERT_EQ(OurVerify(*key, kPkcs1Sign, changed, signature, &verdict), 0);
        EXPECT_EQ(verdict, -1);
    }
}

TEST_F(RsaTest, PssSignaturesVerifyBothWays) {
    std::mt19937 rng(8105);
    const uint32_t word = Word(Padding::kPss);
    for (const Key* key : AllKeys()) {
        // The salt is random, so several rounds try different encodings. The 1025-bit key matters
        // here: the encoded message covers 1024 bits, 128 bytes, while k is 129, so a zero byte
        // goes in front. With 1024 bits both lengths are 128.
        for (int round = 0; round < 3; ++round) {
            const Bytes digest = Sha256Of(SeededBytes(rng, 50));
            Bytes signature;
            ASSERT_EQ(OurSign(*key, word, digest, signature), 0) << key->bits;
            EXPECT_TRUE(SslVerify(key->pkey.get(), Padding::kPss, digest, signature)) << key->bits;
            int verdict = 0;
            ASSERT_EQ(OurVerify(*key, word, digest, signature, &verdict), 0);
            EXPECT_EQ(verdict, 1) << key->bits;

            // Random salts make the two signatures differ, so instead of comparing bytes each side
            // verifies what the other signed.
            const Bytes theirs = SslSign(key->pkey.get(), Padding::kPss, digest);
            ASSERT_EQ(OurVerify(*key, word, digest, theirs, &verdict), 0);
            EXPECT_EQ(verdict, 1) << key->bits;
            Bytes changed = digest;
            changed[0] ^= 0x01;
            ASSERT_EQ(OurVerify(*key, word, changed, theirs, &verdict), 0);
            EXPECT_EQ(verdict, -1) << key->bits;
        }
    }
}

TEST_F(RsaTest, RawSignatureVerification) {
    const Key& key = *ssl2048_;
    const uint32_t word = Word(Padding::kNone);
    const Bytes digest = Sha256Of(FromText("raw"));
    Bytes signature;
    // Without padding the 32-byte digest is signed as it is, although k is 256, and no hash name
    // or salt goes with it.
    ASSERT_EQ(OurSign(key, word, digest, signature), 0);
    int verdict = 0;
    ASSERT_EQ(OurVerify(key, word, digest, signature, &verdict), 0);
    EXPECT_EQ(verdict, 1);
    Bytes changed = digest;
    changed[31] ^= 1;
    ASSERT_EQ(OurVerify(key, word, changed, signature, &verdict), 0);
    EXPECT_EQ(verdict, -1);
}

// A padded ciphertext or a signature is exactly k bytes. One whose value
// starts with a zero byte, handed over without it, is refused: the value is
// the same, but the input is not what the scheme defines.
TEST_F(RsaTest, PaddedInputsOfOtherThanKBytesAreRefused) {
    const Key& key = *ssl1024_;
    std::mt19937 rng(8106);
    // OpenSSL's outputs until one starts with a zero byte (about one in 200).
    const auto leadingZero = [&](const std::function<Bytes()>& make) {
        // The first byte of a 1024-bit modulus lies between 0x80 and 0xff, so a leading zero comes
        // up between once in 128 and once in 256 outputs. The bound only stops the loop if make
        // keeps returning the same value.
        for (int attempt = 0; attempt < 20000; ++attempt) {
            Bytes out = make();
            if (out.size() == key.k() && out[0] == 0) return out;
        }
        // ADD_FAILURE records the failure and carries on, unlike the ASSERT macros, which cannot
        // be used in a lambda that returns a value.
        ADD_FAILURE() << "no output with a leading zero byte";
        return Bytes(key.k(), 0);
    };
    const Bytes message = FromText("exactly k bytes");
    for (const Padding padding : {Padding::kOaep, Padding::kPkcs1}) {
        SCOPED_TRACE(static_cast<int>(padding));
        // Both schemes pad with random bytes, so encrypting the same message again gives a new
        // ciphertext at each attempt.
        const Bytes cipher =
            leadingZero([&] { return SslEncrypt(key.pkey.get(), padding, message); });
        Bytes plain;
        ASSERT_EQ(OurDecrypt(key, Word(padding), cipher, plain), 0);
        EXPECT_EQ(plain, message);
        EXPECT_EQ(OurDecrypt(key, Word(padding), Bytes(cipher.begin() + 1, cipher.end()), plain),
                  -1);
    }

    Bytes digest;
    // PKCS #1 signatures are deterministic, so repeating one digest would never change the result.
    // Each attempt signs a new digest and leaves it in the outer variable, which then matches the
    // signature that was kept.
    const Bytes signature = leadingZero([&] {
        digest = Sha256Of(SeededBytes(rng, 40));
        return SslSign(key.pkey.get(), Padding::kPkcs1, digest);
    });
    int verdict = 0;
    ASSERT_EQ(OurVerify(key, kPkcs1Sign, digest, signature, &verdict), 0);
    EXPECT_EQ(verdict, 1);
    verdict = 0;
    // The wrong length shows in the verdict while the status stays 0, unlike decryption above,
    // which returns -1 for a shortened ciphertext.
    ASSERT_EQ(OurVerify(key, kPkcs1Sign, digest, Bytes(signature.begin() + 1, signature.end()),
                        &verdict),
              0);
    EXPECT_EQ(verdict, -1);
    verdict = 0;
    ASSERT_EQ(OurVerify(key, kPkcs1Sign, digest, Bytes(1, 0), &verdict), 0);
    EXPECT_EQ(verdict, -1);
}

TEST_F(RsaTest, ArgumentErrors) {
    const Key& key = *ssl2048_;
    const Bytes digest = Sha256Of(FromText("arguments"));
    Bytes out;
    int verdict = 7;
    // A hash other than SHA-256 in the padding word.
    const uint32_t sha1 = 1024;
    EXPECT_EQ(OurEncrypt(key, RsaPaddingWord(RSA_PAD_OAEP, sha1), FromText("m"), out), -1);
    EXPECT_EQ(OurSign(key, RsaPaddingWord(RSA_PAD_PSS, sha1), digest, out), -1);
    EXPECT_EQ(OurSign(key, RsaPaddingWord(RSA_PAD_PKCS1_SIGN, sha1), digest, out), -1);
    EXPECT_EQ(OurVerify(key, RsaPaddingWord(RSA_PAD_PSS, sha1), digest, Bytes(256, 1), &verdict),
              -1);
    // Unknown schemes, including a signing scheme given to encryption.
    EXPECT_EQ(OurEncrypt(key, RsaPaddingWord(999, RSA_HASH_SHA256), FromText("m"), out), -1);
    EXPECT_EQ(OurEncrypt(key, kPkcs1Sign, FromText("m"), out), -1);
    EXPECT_EQ(OurSign(key, kRsaOaepSha256, digest, out), -1);
    verdict = 7;
    EXPECT_EQ(OurVerify(key, RsaPaddingWord(999, RSA_HASH_SHA256), digest, Bytes(256, 1), &verdict),
              -1);
    // 7 is neither of the two verdicts, so finding it unchanged shows that an argument error
    // returns without writing one.
    EXPECT_EQ(verdict, 7);
    // A digest of the wrong size for the PKCS1 signature.
    EXPECT_EQ(OurSign(key, kPkcs1Sign, Bytes(20, 1), out), -1);
    // An all-zero modulus.
    Key zero;
    // Only n, e and d are filled in. The wrappers around our functions read nothing else, so the
    // missing OpenSSL key does not matter.
    zero.n.assign(256, 0);
    zero.e = key.e;
    zero.d = key.d;
    EXPECT_EQ(OurSign(zero, kPkcs1Sign, digest, out), -1);
    EXPECT_EQ(OurVerify(zero, kPkcs1Sign, digest, Bytes(256, 1), &verdict), -1);
    EXPECT_EQ(OurEncrypt(zero, kRsaOaepSha256, FromText("m"), out), -1);
    // Inputs longer than the modulus.
    EXPECT_EQ(OurDecrypt(key, kRsaOaepSha256, Bytes(257, 1), out), -1);
    // These 257 bytes are all zero, so the number itself is below the modulus; the length alone
    // causes the refusal.
    EXPECT_EQ(OurEncrypt(key, Word(Padding::kNone), Bytes(257, 0), out), -1);
    // A signature value at or above the modulus is not valid.
    ASSERT_EQ(OurVerify(key, kPkcs1Sign, digest, Bytes(256, 0xff), &verdict), 0);
    EXPECT_EQ(verdict, -1);
    // Key generation needs every output.
    size_t length = 0;
    EXPECT_EQ(RsaGenerateKeyPair(1024, nullptr, &length, out.data(), &length, out.data(), &length),
              -1);
}

TEST(RsaPadding, Mgf1MatchesOpenSslAndRefusesOtherHashes) {
    std::mt19937 rng(8106);
    // The mask is built from 32-byte digests, so these lengths cover a cut first digest, an exact
    // one and the step to a second. 223 is 6 * 32 + 31, seven digests with the last one cut; it is
    // also the mask OAEP needs for the data part of a 256-byte block, 256 - 32 - 1.
    for (size_t maskLength : {size_t(1), size_t(31), size_t(32), size_t(33), size_t(223)}) {
        const Bytes seed = SeededBytes(rng, 40);
        Bytes ours(maskLength), theirs(maskLength);
        ASSERT_EQ(Mgf1Sha256(RSA_HASH_SHA256, ours.data(), seed.data(), seed.size(), maskLength),
                  0);
        // PKCS1_MGF1 returns 0 on success, contrary to most OpenSSL calls in these tests, which
        // return 1.
        ASSERT_EQ(PKCS1_MGF1(theirs.data(), long(maskLength), seed.data(), long(seed.size()),
                             EVP_sha256()),
                  0);
        EXPECT_EQ(ToHex(ours), ToHex(theirs)) << maskLength;
    }
    Bytes mask(16, 0xcc);
    const Bytes seed(8, 1);
    EXPECT_EQ(Mgf1Sha256(1022, mask.data(), seed.data(), seed.size(), mask.size()), -1);
    EXPECT_EQ(mask, Bytes(16, 0xcc));
}

TEST(RsaPadding, Pkcs1Type2DecodingChecks) {
    const size_t k = 64;
    Bytes block(k);
    const Bytes message = FromText("hello");
    ASSERT_EQ(EncodePkcs1Type2(block.data(), message.data(), message.size(), k), 0);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // The 5-byte message puts the separator at index 58, so the padding fills 2 to 57. A zero
    // among those bytes would be taken for the separator and the message would start too early.
    for (size_t i = 2; i < k - message.size() - 1; ++i) ASSERT_NE(block[i], 0) << i;
    Bytes out(k);
    size_t length = 0;
    ASSERT_EQ(DecodePkcs1Type2(out.data(), &length, block.data(), k, k), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), message);
    // Without the leading zero (k - 1 bytes).
    ASSERT_EQ(DecodePkcs1Type2(out.data(), &length, block.data() + 1, k - 1, k), 0);
    EXPECT_EQ(length, message.size());
    // Padding shorter than 8 bytes, a wrong block type, no separator.
    Bytes shortPad(k, 0x33);
    shortPad[0] = 0;
    shortPad[1] = 2;
    shortPad[9] = 0;  // 7 padding bytes
    // The padding covers indices 2 to 8. Moving the separator to index 10 below extends it to 2 to
    // 9, the minimum of 8.
    EXPECT_EQ(DecodePkcs1Type2(out.data(), &length, shortPad.data(), k, k), -1);
    shortPad[9] = 0x33;
    shortPad[10] = 0;  // 8 padding bytes: accepted
    EXPECT_EQ(DecodePkcs1Type2(out.data(), &length, shortPad.data(), k, k), 0);
    // This block was accepted just above, so the changed type byte is the only thing that can
    // cause the refusal.
    shortPad[1] = 1;
    EXPECT_EQ(DecodePkcs1Type2(out.data(), &length, shortPad.data(), k, k), -1);
    Bytes noZero(k, 0x33);
    noZero[0] = 0;
    noZero[1] = 2;
    EXPECT_EQ(DecodePkcs1Type2(out.data(), &length, noZero.data(), k, k), -1);
}

// EME-PKCS1-v1_5 blocks of k bytes made by hand, each as its defect
// describes it; `separator` is the index of the 00 after the padding (0: none).
struct Type2Case {
    const char* name;
    uint8_t leading;
    uint8_t type;
    // Padding starts at index 2, so its length is separator - 2: 10 gives the minimum of 8 bytes
    // and 9 gives 7.
    size_t separator;
    bool valid;
};

Bytes Type2Block(const Type2Case& c, size_t k, std::mt19937& rng) {
    Bytes block(k);
    // Yields 1 to 255 and never 0, so no zero turns up by chance and the separator set below is
    // the only one after the header.
    for (size_t i = 0; i < k; ++i) block[i] = uint8_t(1 + rng() % 255);
    block[0] = c.leading;
    block[1] = c.type;
    if (c.separator != 0) block[c.separator] = 0;
    return block;
}

std::vector<Type2Case> Type2Cases(size_t k) {
    return {
        {"eight padding bytes", 0x00, 0x02, 10, true},
        {"nine padding bytes", 0x00, 0x02, 11, true},
        {"empty message", 0x00, 0x02, k - 1, true},
        {"one-byte message", 0x00, 0x02, k - 2, true},
        {"seven padding bytes", 0x00, 0x02, 9, false},
        {"no padding", 0x00, 0x02, 2, false},
        {"no separator", 0x00, 0x02, 0, false},
        {"block type 1", 0x00, 0x01, 20, false},
        {"block type 0", 0x00, 0x00, 20, false},
        {"leading byte 1", 0x01, 0x02, 20, false},
    };
}

// OpenSSL reads the same blocks: encrypted raw by OpenSSL, decrypted with
// PKCS #1 v1.5 by OpenSSL and by ours, the verdicts and messages agree.
TEST_F(RsaTest, Pkcs1Type2PaddingsDecodeAsInOpenSsl) {
    std::mt19937 rng(8107);
    // Raw encryption needs each block to be below the modulus. These moduli start with 0x80 or
    // more, so even the case with leading byte 1 fits; a 1025-bit modulus starts with 0x01 and
    // would not ensure that.
    for (const Key* key : {ssl1024_, ssl2048_}) {
        for (const Type2Case& c : Type2Cases(key->k())) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(key->bits));
            const Bytes block = Type2Block(c, key->k(), rng);
            const Bytes cipher = SslEncrypt(key->pkey.get(), Padding::kNone, block);
            ASSERT_EQ(cipher.size(), key->k());

            // SslDecrypt is not used here because it returns an empty vector for a refusal, which
            // the "empty message" case could not tell from success. This context also needs one
            // more setting.
            PkeyCtx ctx(EVP_PKEY_CTX_new(key->pkey.get(), nullptr));
            ASSERT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
            // Newer OpenSSL answers a made-up message instead of an error unless told not to.
            EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
            Bytes reference(key->k());
            size_t referenceLength = reference.size();
            const bool referenceValid =
                EVP_PKEY_decrypt(ctx.get(), reference.data(), &referenceLength, cipher.data(),
                                 cipher.size()) == 1;
            // Checks the table against OpenSSL first, so a wrong expectation is not blamed on our
            // decoder.
            ASSERT_EQ(referenceValid, c.valid) << "the reference disagrees with the table";

            Bytes plain;
            const int status = OurDecrypt(*key, Word(Padding::kPkcs1), cipher, plain);
            EXPECT_EQ(status, c.valid ? 0 : -1);
            if (c.valid) {
                reference.resize(referenceLength);
                EXPECT_EQ(plain, reference);
                EXPECT_EQ(plain, Bytes(block.begin() + c.separator + 1, block.end()));
            }
        }
    }
}

// The decoder's bytes beyond a guard line lie on a page that cannot be read
// until it is touched once: the handler opens it and notes the touch.
class GuardedTail {
public:
    explicit GuardedTail(size_t headBytes) {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        m_map = static_cast<uint8_t*>(
            mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Places the block so that headBytes of it end the first page and the rest starts the
        // second. With 4096-byte pages and 16 head bytes it starts at offset 4080.
        m_start = m_map + m_page - headBytes;
        // A signal handler receives no object, so the range it checks is kept in statics. Only one
        // GuardedTail may exist at a time, and these are set before the handler is installed.
        s_tail = m_map + m_page;
        s_pageSize = m_page;
        s_touched = false;
        struct sigaction action = {};
        action.sa_sigaction = &GuardedTail::OnFault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &m_previous);
    }
    ~GuardedTail() {
        // The earlier handler returns before the mapping goes away, so later faults are no longer
        // compared with a range that is gone.
        sigaction(SIGSEGV, &m_previous, nullptr);
        munmap(m_map, 2 * m_page);
    }
    // Copies the block in and closes the tail page.
    const uint8_t* Place(const Bytes& block) {
        // If the previous decode never reached the tail, the page is still closed and this copy
        // itself faults and opens it. That is why the flag is cleared after the copy and not
        // before.
        std::memcpy(m_start, block.data(), block.size());
        s_touched = false;
        mprotect(s_tail, m_page, PROT_NONE);
        return m_start;
    }
    bool TailTouched() const { return s_touched; }

private:
    static void OnFault(int, siginfo_t* info, void*) {
        uint8_t* address = static_cast<uint8_t*>(info->si_addr);
        // Returning from here would run the failing instruction again and fault without end, so
        // any address outside the tail ends the process.
        if (address < s_tail || address >= s_tail + s_pageSize) _exit(99);  // a real fault
        // Once the page is open, returning repeats the interrupted read, which now succeeds, so
        // the decoder carries on as if nothing had happened.
        mprotect(s_tail, s_pageSize, PROT_READ | PROT_WRITE);
        s_touched = true;
    }

    static inline uint8_t* s_tail = nullptr;
    static inline size_t s_pageSize = 0;
    // volatile sig_atomic_t is the type C and C++ let a handler write and the interrupted code
    // read afterwards.
    static inline volatile sig_atomic_t s_touched = false;
    size_t m_page = 0;
    uint8_t* m_map = nullptr;
    uint8_t* m_start = nullptr;
    struct sigaction m_previous = {};
};

// A refused block is read to its end whatever its first fault and wherever
// its first zero byte is: the work done does not tell where the padding
// went wrong. The faults of these blocks all lie in the first 16 bytes.
TEST(RsaPadding, Pkcs1Type2DecodingReadsTheWholeBlockBeforeItRefuses) {
    const size_t k = 128;
    const size_t head = 16;
    std::mt19937 rng(8108);
    GuardedTail guard(head);
    for (const Type2Case& c : Type2Cases(k)) {
        if (c.valid) continue;
        SCOPED_TRACE(c.name);
        Bytes block = Type2Block(c, k, rng);
        // Index 3 leaves a single padding byte, so the block is still refused, now for short
        // padding.
        if (c.separator == 0) block[3] = 0;  // the first zero byte comes early
        Bytes out(k);
        size_t length = 0;
        // The last decode may have opened the tail, so each block needs a new Place to close it
        // and reset the flag.
        const uint8_t* placed = guard.Place(block);
        EXPECT_EQ(DecodePkcs1Type2(out.data(), &length, placed, k, k), -1);
        EXPECT_TRUE(guard.TailTouched()) << "refused before the end of the block was read";
    }
    // Without its leading byte (k - 1 bytes) the same holds.
    const Type2Case shortPadding{"seven padding bytes", 0x00, 0x02, 9, false};
    const Bytes block = Type2Block(shortPadding, k, rng);
    Bytes out(k);
    size_t length = 0;
    // Everything moves down by one: the separator from index 9 now lies at 8, still in the
    // readable head, so only reading on to the end touches the tail.
    const uint8_t* placed = guard.Place(Bytes(block.begin() + 1, block.end()));
    EXPECT_EQ(DecodePkcs1Type2(out.data(), &length, placed, k - 1, k), -1);
    EXPECT_TRUE(guard.TailTouched());
}

TEST(RsaPadding, Pkcs1SignatureBlockLayoutAndLengths) {
    const Bytes digest(32, 0xab);
    Bytes block(62);
    // 62 is the smallest size that works: 00 01, 8 bytes of ff, 00, the 19-byte hash prefix and
    // the 32-byte digest. With 61 only 7 bytes of ff would fit.
    ASSERT_EQ(EncodePkcs1SignatureSha256(block.data(), 62, digest.data(), 32, RSA_HASH_SHA256), 0);
    EXPECT_EQ(ToHex(block),
              "0001ffffffffffffffff00"
              "3031300d060960864801650304020105000420" +
                  std::string(64, 'a').replace(0, 64, ToHex(digest)));
    EXPECT_EQ(EncodePkcs1SignatureSha256(block.data(), 61, digest.data(), 32, RSA_HASH_SHA256), -1);
    EXPECT_EQ(VerifyPkcs1SignatureSha256(block.data(), 62, digest.data(), 32, RSA_HASH_SHA256), 1);
    // The same block without its leading zero.
    EXPECT_EQ(VerifyPkcs1SignatureSha256(block.data() + 1, 62, digest.data(), 32, RSA_HASH_SHA256),
              1);
    // Index 5 lies in the run of ff at 2 to 9. Prefix and digest stay intact, so the refusal shows
    // that the padding is compared too.
    block[5] = 0xfe;
    EXPECT_EQ(VerifyPkcs1SignatureSha256(block.data(), 62, digest.data(), 32, RSA_HASH_SHA256), -1);
}
