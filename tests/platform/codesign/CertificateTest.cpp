/*
 * Tests the certificate object against certificates issued on the spot by the signing fixture.
 * Each test takes an identity, turns its certificate into DER bytes and hands these to
 * CreateWithData, which gives an object or a null pointer. The summary and the issuer content are
 * then compared with the names used when issuing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/codesign/Certificate.h"
#include "tests/support/signature/SigningFixture.h"

using namespace signing;

namespace {

std::vector<uint8_t> DerOf(const Identity& identity) {
    const std::string der = Der(identity.cert.get());
    return {der.begin(), der.end()};
}

// DER stores these texts as plain bytes, so a byte search finds them without parsing.
bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

}  // namespace

TEST(CertificateTest, SubjectSummaryIsTheCommonNameElseEmailElseUnit) {
    struct Case {
        Name subject;
        std::string summary;
    };
    // The kind of the field decides, not its position: the organization comes first in several
    // subjects but is never the summary. Of two common names the first wins.
    const Case cases[] = {
        {{{"O", "Org"}, {"CN", "Developer ID Application: Org (TEAM000001)"}, {"CN", "second"}},
         "Developer ID Application: Org (TEAM000001)"},
        {{{"O", "Org"}, {"emailAddress", "dev@example.org"}, {"OU", "TEAM"}}, "dev@example.org"},
        {{{"O", "Org"}, {"OU", "TEAM"}}, "TEAM"},
        {{{"O", "Org"}}, ""},
        {{{"CN", "D\xC3\xA9veloppeur"}}, "D\xC3\xA9veloppeur"},
    };
    for (const Case& c : cases) {
        const Identity identity = Issue(c.subject, nullptr, false);
        const auto cert = Certificate::CreateWithData(DerOf(identity));
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(cert->SubjectSummary(), c.summary);
    }
}

TEST(CertificateTest, IssuerContentHoldsTheIssuerTexts) {
    const Identity ca = Issue({{"CN", "Developer ID Certification Authority"},
                               {"OU", "Apple Certification Authority"},
                               {"O", "Apple Inc."}},
                              nullptr, true);
    const Identity leaf = Issue({{"CN", "leaf"}}, &ca, false);
    const auto cert = Certificate::CreateWithData(DerOf(leaf));
    ASSERT_NE(cert, nullptr);
    const std::vector<uint8_t> issuer = cert->NormalizedIssuerContent();
    // The search minds upper and lower case, so the normalized form must keep the letters as
    // issued.
    EXPECT_TRUE(Holds(issuer, "Apple Certification Authority"));
    EXPECT_TRUE(Holds(issuer, "Developer ID Certification Authority"));
    EXPECT_FALSE(Holds(issuer, "leaf"));
}

TEST(CertificateTest, BytesThatAreNotExactlyOneCertificateGiveNoObject) {
    const std::vector<uint8_t> der = DerOf(Issue({{"CN", "x"}}, nullptr, false));
    std::vector<uint8_t> trailing = der;
    trailing.push_back(0);
    // In order: nothing, a lone sequence tag, the first half, one byte too many, and zeros.
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0x30},
        {der.begin(), der.begin() + static_cast<long>(der.size() / 2)},
        trailing,
        std::vector<uint8_t>(64, 0)};
    for (const auto& input : inputs) EXPECT_EQ(Certificate::CreateWithData(input), nullptr);
    EXPECT_NE(Certificate::CreateWithData(der), nullptr);
}
