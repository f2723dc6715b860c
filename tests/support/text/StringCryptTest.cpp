// EncryptString / DecryptString against OpenSSL's AES-256-ECB under the data
// key derived here on its own from the build-time table.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "settings/BuildSettings.h"
#include "support/text/StringUtils.h"

namespace {

// Each table byte rotated right by one bit; the bytes at even positions.
std::vector<uint8_t> ReferenceDataKey() {
    std::vector<uint8_t> key;
    for (size_t i = 0; i < 64; i += 2) {
        const uint8_t b = BuildSettings::kDataKeyTable[i];
        key.push_back(static_cast<uint8_t>((b >> 1) | (b << 7)));
    }
    return key;
}

// OpenSSL AES-256-ECB without padding over the zero-filled text.
std::vector<uint8_t> OpensslEcb(const std::string& text, bool encrypt) {
    std::vector<uint8_t> in(text.begin(), text.end());
    in.resize((in.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> out(in.size() + 16);
    const std::vector<uint8_t> key = ReferenceDataKey();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0, tail = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + written, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

}  // namespace

TEST(StringCryptTest, EncryptStringIsBase64OfAesEcbUnderTheDataKeyAndWipesTheInput) {
    for (const std::string& plain : {std::string("hello"), std::string(16, 'x'),
                                     std::string("seventeen bytes!!"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(plain.size());
        std::string text = plain;
        const std::string encoded = EncryptString(text);
        EXPECT_EQ(text, std::string(plain.size(), '\0'));
        EXPECT_EQ(encoded, Base64Encode(OpensslEcb(plain, true)));
    }
    std::string empty;
    EXPECT_EQ(EncryptString(empty), "");
}

TEST(StringCryptTest, DecryptStringKeepsTheZeroFillOfTheLastBlock) {
    std::string text = "abcde";
    const std::string encoded = EncryptString(text);
    const std::string decrypted = DecryptString(encoded);
    ASSERT_EQ(decrypted.size(), 16u);
    EXPECT_EQ(decrypted, std::string("abcde") + std::string(11, '\0'));

    // A text OpenSSL encrypted decrypts to the same bytes.
    const std::string plain = "a text of thirty-three characters";
    const std::string fromOpenssl = DecryptString(Base64Encode(OpensslEcb(plain, true)));
    EXPECT_EQ(fromOpenssl, plain + std::string(15, '\0'));
    EXPECT_EQ(DecryptString(""), "");
}
