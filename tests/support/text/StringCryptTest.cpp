// EncryptString / DecryptString against OpenSSL's AES-256-ECB under the data
// key derived here on its own from the build-time table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/BuildSettings.h"
#include "support/text/StringUtils.h"
#include "tests/common/OpensslReference.h"

namespace {

}  // namespace

TEST(StringCryptTest, EncryptStringIsBase64OfAesEcbUnderTheDataKeyAndWipesTheInput) {
    // The lengths 5, 16, 17 and 3 lie below, on and above the 16-byte block. The last text needs
    // its explicit length, as the zero byte would otherwise end it after "a".
    for (const std::string& plain : {std::string("hello"), std::string(16, 'x'),
                                     std::string("seventeen bytes!!"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(plain.size());
        std::string text = plain;
        const std::string encoded = EncryptString(text);
        // The input is overwritten in place, so a caller that still needs the plain text must copy
        // it first.
        EXPECT_EQ(text, std::string(plain.size(), '\0'));
        EXPECT_EQ(encoded, Base64Encode(OpensslEcb(std::vector<uint8_t>(plain.begin(), plain.end()), ReferenceDataKey(), true)));
    }
    std::string empty;
    EXPECT_EQ(EncryptString(empty), "");
}

TEST(StringCryptTest, DecryptStringKeepsTheZeroFillOfTheLastBlock) {
    std::string text = "abcde";
    const std::string encoded = EncryptString(text);
    const std::string decrypted = DecryptString(encoded);
    // Five characters fill up to one block of 16, leaving 11 zero bytes that the caller has to
    // strip.
    ASSERT_EQ(decrypted.size(), 16u);
    EXPECT_EQ(decrypted, std::string("abcde") + std::string(11, '\0'));

    // A text OpenSSL encrypted decrypts to the same bytes.
    const std::string plain = "a text of thirty-three characters";
    const std::string fromOpenssl = DecryptString(Base64Encode(OpensslEcb(std::vector<uint8_t>(plain.begin(), plain.end()), ReferenceDataKey(), true)));
    // 33 characters take three blocks, 48 bytes, so 15 zero bytes follow the text.
    EXPECT_EQ(fromOpenssl, plain + std::string(15, '\0'));
    EXPECT_EQ(DecryptString(""), "");
}
