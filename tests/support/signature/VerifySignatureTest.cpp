/*
 * Runs the signature check of an executable against certificates issued by the test itself and a
 * test signing tool that trusts only the test's root. Each test writes a file, signs it with a
 * leaf and its issuer chain, then compares the verdict, the logged texts and the recorded tool
 * calls. The tool path and TMPDIR are shared settings, so they are set before each test and put
 * back after it. A file passes when the tool confirms the signature and both the subject and
 * issuer texts fit, and a check must leave nothing in the temporary folder.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/codesign/CodeSignTool.h"
#include "settings/BuildSettings.h"
#include "support/signature/VerifySignature.h"
#include "support/text/TextConversion.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/support/signature/SigningFixture.h"

using namespace signing;

namespace {

// Taken from the build settings, so the accepted and rejected names below follow the configured
// identity.
const std::string kIdentity = BuildSettings::kExpectedSigningIdentity;
// The log texts are compared whole, so a changed word, or the missing full stop in the last one,
// counts as a difference.
const char* const kNotSigned = "CodeSign Failed with Error. Code object is not signed at all";
const char* const kNotValid = "CodeSign Failed with Error. Code signature is not valid";
const char* const kNameMatched = "Certificate Common Name Matched.";
const char* const kNameMismatch = "Certificate Common Name Doesn't Match.";
const char* const kIssuerMatched = "Certificate Issuer Matched.";
const char* const kIssuerMismatch = "Certificate Issuer Doesn't Match";

// The platform vendor's hierarchy as this test world has it, plus a tool that
// trusts its root and a private TMPDIR to see what the check leaves behind.
class VerifySignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without an issuer the root signs itself. Its subject texts are repeated word for word by
        // the forged root further down, so only the key tells the two apart.
        m_root = Issue({{"C", "US"},
                        {"O", "Apple Inc."},
                        {"OU", "Apple Certification Authority"},
                        {"CN", "Apple Root CA"}},
                       nullptr, true);
        m_intermediate = Issue({{"CN", "Developer ID Certification Authority"},
                                {"OU", "Apple Certification Authority"},
                                {"O", "Apple Inc."},
                                {"C", "US"}},
                               &m_root, true);
        // The tool must get the root after it has been issued, because that is the anchor it
        // trusts. It records its calls in the "calls" folder, which Calls() reads back.
        m_tool = InstallTool(m_world.Path(), m_root, m_world.File("calls"));
        SetCodeSignToolPathForTesting(m_tool);
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null. Unset and empty are therefore stored alike, and TearDown unsets the variable in
        // both cases.
        m_oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", m_tmp.Path().c_str(), 1);
    }
    void TearDown() override {
        SetCodeSignToolPathForTesting("");
        if (m_oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
    }

    // Only the common name and the issuer vary between leaves, so a different verdict can be
    // traced to one of these two. The last argument is false here and true for the issuing
    // certificates.
    Identity Leaf(const std::string& commonName, const Identity& issuer) {
        return Issue({{"UID", "RDSKDEV001"},
                      {"CN", commonName},
                      {"OU", "RDSKDEV001"},
                      {"O", "Roaming Disk Developers"},
                      {"C", "US"}},
                     &issuer, false);
    }

    // An executable file in the world folder.
    std::string Executable(const std::string& name, const std::string& bytes =
                                                        "\x7f"
                                                        "ELF program") {
        // The default bytes are split after \x7f because E is a hex digit: written in one literal,
        // the escape would swallow it and go out of range.
        const std::string path = m_world.File(name);
        WriteFile(path, bytes);
        return path;
    }

    // EXPECT is used because ASSERT returns without a value and so works only in void functions.
    // The concurrent test calls this from several threads, so it keeps all its state in locals.
    SignatureVerdict Check(const std::string& path) {
        std::wstring wide;
        EXPECT_TRUE(ToWidePath(path, wide));
        return VerifySignatureFromExecuteFile(wide);
    }

    // Checks origin and level of each line on the way, so tests need to compare only the texts and
    // their order. With nothing logged it returns an empty vector.
    static std::vector<std::string> Texts(const CapturingLogger& logger) {
        std::vector<std::string> texts;
        for (const auto& line : logger.Lines()) {
            EXPECT_EQ(line.module, "VerifyDigitalSign");
            EXPECT_EQ(line.function, "VerifySignatureFromExecuteFile");
            EXPECT_EQ(line.level, LOG_INFO);
            texts.push_back(line.text);
        }
        return texts;
    }

    // The record grows over the whole test. A test with several checks must therefore look at the
    // end of the list for its latest calls.
    std::vector<std::vector<std::string>> Calls() const {
        return RecordedCalls(m_world.File("calls"));
    }

    // Nothing of any check may stay in the temporary folder.
    bool TmpIsEmpty() const { return std::filesystem::is_empty(m_tmp.Path()); }

    TempDir m_world;
    // Kept apart from m_world, where the tests put their own executables and signatures; otherwise
    // TmpIsEmpty() could not tell those from leftovers of a check.
    TempDir m_tmp;
    std::string m_oldTmp;
    std::string m_tool;
    Identity m_root;
    Identity m_intermediate;
};

}  // namespace

TEST_F(VerifySignatureTest, UnsignedExecutableIsRejectedWithOneLine) {
    ScopedCapturingLogger logger;
    // SignFile is not called, so the tool finds no signature for this file.
    EXPECT_EQ(Check(Executable("plain")), SIGNATURE_REJECTED);
    EXPECT_EQ(Texts(*logger), std::vector<std::string>{kNotSigned});
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, SubjectMustNameTheIdentityExactly) {
    struct Case {
        std::string commonName;
        SignatureVerdict verdict;
    };
    // The identity is accepted bare or right after the "Developer ID Application: " prefix. Text
    // added before or after it, the identity repeated, or an empty name must fail, which rules out
    // a plain substring search.
    const Case cases[] = {
        {"Developer ID Application: " + kIdentity, SIGNATURE_ACCEPTED},
        {kIdentity, SIGNATURE_ACCEPTED},
        {"Developer ID Application: Other Developers (OTHERDEV01)", SIGNATURE_REJECTED},
        {"Developer ID Application: " + kIdentity + " Ltd", SIGNATURE_REJECTED},
        {"Developer ID Application: Evil " + kIdentity, SIGNATURE_REJECTED},
        {"Evil: " + kIdentity + " " + kIdentity, SIGNATURE_REJECTED},
        {"", SIGNATURE_REJECTED},
    };
    std::string upper = kIdentity;
    // toupper is defined only for EOF and unsigned char values, so a negative char has to be cast
    // first.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Were the identity free of lower-case letters, the added case would equal an accepted one and
    // contradict the table.
    ASSERT_NE(upper, kIdentity);
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"Developer ID Application: " + upper, SIGNATURE_REJECTED});

    int index = 0;
    for (const Case& c : all) {
        SCOPED_TRACE(c.commonName);
        // Each case gets its own file, app0 to app7, so no signature of an earlier case lies
        // beside it.
        const std::string path = Executable("app" + std::to_string(index++));
        const Identity leaf = Leaf(c.commonName, m_intermediate);
        SignFile(path, leaf, {&m_intermediate, &m_root});
        // Created inside the loop, so the lines of one case do not run into the next.
        ScopedCapturingLogger logger;
        EXPECT_EQ(Check(path), c.verdict);
        // The issuer line is expected in rejected cases too: a name that does not match must not
        // cut the comparison short.
        const std::vector<std::string> expected = {
            c.verdict == SIGNATURE_ACCEPTED ? kNameMatched : kNameMismatch, kIssuerMatched};
        EXPECT_EQ(Texts(*logger), expected);
    }
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, ToolIsCalledWithArgumentVectorsAndAPrivateCertificateFolder) {
    const std::string path = Executable("app");
    const Identity leaf = Leaf("Developer ID Application: " + kIdentity, m_intermediate);
    SignFile(path, leaf, {&m_intermediate, &m_root});
    EXPECT_EQ(Check(path), SIGNATURE_ACCEPTED);

    const auto calls = Calls();
    // One check makes exactly two calls: the first extracts the certificates, the second verifies
    // the signature. ASSERT guards the indexing that follows.
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0], "-d");
    const std::string option = "--extract-certificates=";
    ASSERT_EQ(calls[0][1].compare(0, option.size(), option), 0);
    const std::string prefix = calls[0][1].substr(option.size());
    // The certificates must go below the TMPDIR set for this test, not beside the executable or
    // into the working folder.
    EXPECT_EQ(prefix.compare(0, m_tmp.Path().size(), m_tmp.Path()), 0) << prefix;
    // "app-certs" has nine characters, hence the 9.
    EXPECT_EQ(prefix.substr(prefix.size() - 9), "app-certs");
    EXPECT_EQ(calls[0][2], path);
    // Mode 700 gives access to the owner alone, so other users can neither read nor replace the
    // extracted certificates.
    EXPECT_EQ(ReadFile(m_world.File("calls/mode0")), "700\n");
    // The first equals sign ends the option name; the second belongs to the value and marks it as
    // requirement text instead of a file name. The text contains blanks yet arrives as one
    // argument, which shows that no shell has split it.
    EXPECT_EQ(calls[1],
              (std::vector<std::string>{"--verify", "--strict",
                                        "--test-requirement==anchor apple generic", path}));
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, ExecutableChangedAfterSigningIsRejected) {
    const std::string path = Executable("app", "original program bytes");
    const Identity leaf = Leaf("Developer ID Application: " + kIdentity, m_intermediate);
    SignFile(path, leaf, {&m_intermediate, &m_root});
    // Proves that the signature was good at first, so the later rejection can come only from the
    // changed bytes.
    ASSERT_EQ(Check(path), SIGNATURE_ACCEPTED);

    // Replaces only the executable; the signature data in the .codesig folder beside it stays as
    // it was.
    WriteFile(path, "original program bytes plus a payload");
    ScopedCapturingLogger logger;
    EXPECT_EQ(Check(path), SIGNATURE_REJECTED);
    // Neither a name nor an issuer line may appear: the texts of a certificate are not reported
    // once verification has failed.
    EXPECT_EQ(Texts(*logger), std::vector<std::string>{kNotValid});
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, SelfMadeCertificateWithTheExpectedTextsIsRejected) {
    // Everything the texts say is right, but the hierarchy is the forger's own.
    const Identity forgedRoot = Issue({{"C", "US"},
                                       {"O", "Apple Inc."},
                                       {"OU", "Apple Certification Authority"},
                                       {"CN", "Apple Root CA"}},
                                      nullptr, true);
    const Identity forgedIntermediate = Issue({{"CN", "Developer ID Certification Authority"},
                                               {"OU", "Apple Certification Authority"},
                                               {"O", "Apple Inc."},
                                               {"C", "US"}},
                                              &forgedRoot, true);
    const Identity leaf = Leaf("Developer ID Application: " + kIdentity, forgedIntermediate);
    const std::string path = Executable("forged");
    SignFile(path, leaf, {&forgedIntermediate, &forgedRoot});

    ScopedCapturingLogger logger;
    EXPECT_EQ(Check(path), SIGNATURE_REJECTED);
    EXPECT_EQ(Texts(*logger), std::vector<std::string>{kNotValid});
    // The texts alone would have passed: the same leaf under the trusted root does.
    const Identity genuine = Leaf("Developer ID Application: " + kIdentity, m_intermediate);
    const std::string other = Executable("genuine");
    SignFile(other, genuine, {&m_intermediate, &m_root});
    // This closes the comparison: same subject, same issuer texts, and only the trusted root
    // differs from the rejected file.
    EXPECT_EQ(Check(other), SIGNATURE_ACCEPTED);
}

TEST_F(VerifySignatureTest, IssuerWithoutTheAuthorityTextIsRejected) {
    // Issued by the trusted root, so the tool itself accepts the signature and the issuer text is
    // the only ground for rejection.
    const Identity intermediate =
        Issue({{"CN", "Some Other Authority"}, {"O", "Apple Inc."}, {"C", "US"}}, &m_root, true);
    const Identity leaf = Leaf("Developer ID Application: " + kIdentity, intermediate);
    const std::string path = Executable("app");
    SignFile(path, leaf, {&intermediate, &m_root});
    ScopedCapturingLogger logger;
    EXPECT_EQ(Check(path), SIGNATURE_REJECTED);
    // The name fits and is logged first, yet one matching text is not enough for acceptance.
    EXPECT_EQ(Texts(*logger), (std::vector<std::string>{kNameMatched, kIssuerMismatch}));
}

TEST_F(VerifySignatureTest, MissingToolRejects) {
    const std::string path = Executable("app");
    SignFile(path, Leaf("Developer ID Application: " + kIdentity, m_intermediate),
             {&m_intermediate, &m_root});
    // Set after signing, so the file itself is validly signed and the rejection is due to the tool
    // alone.
    SetCodeSignToolPathForTesting(m_world.File("no-such-tool"));
    ScopedCapturingLogger logger;
    EXPECT_EQ(Check(path), SIGNATURE_REJECTED);
    // A tool that cannot be started gives the same line as a file without a signature.
    EXPECT_EQ(Texts(*logger), std::vector<std::string>{kNotSigned});
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, CertificatesOfAnEarlierCheckNeverServeALaterOne) {
    const std::string good = Executable("good");
    SignFile(good, Leaf("Developer ID Application: " + kIdentity, m_intermediate),
             {&m_intermediate, &m_root});
    ASSERT_EQ(Check(good), SIGNATURE_ACCEPTED);

    // Signed validly by another developer, and the tool writes no certificates.
    const std::string quiet = Executable("quiet");
    SignFile(quiet, Leaf("Developer ID Application: Other (OTHERDEV01)", m_intermediate),
             {&m_intermediate, &m_root});
    // This marker file makes the tool succeed without writing certificates. If the check reused
    // what the good file had left, it would find the expected name there and accept.
    WriteFile(quiet + ".codesig/no-extract", "");
    ScopedCapturingLogger logger;
    EXPECT_EQ(Check(quiet), SIGNATURE_REJECTED);
    // With no leaf to read there is nothing to compare, so neither a match nor a mismatch is
    // logged.
    EXPECT_TRUE(Texts(*logger).empty());
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, LeafThatIsNoCertificateRejects) {
    const std::string path = Executable("app");
    SignFile(path, Leaf("Developer ID Application: " + kIdentity, m_intermediate),
             {&m_intermediate, &m_root});
    // cert0 is the leaf as the tool hands it out, so changing it alters what the check reads while
    // the executable stays as signed.
    const std::string der = ReadFile(path + ".codesig/cert0");
    // The second case is a whole certificate with extra bytes behind it, so parsing the front is
    // not enough: all bytes must be used up. The third is cut off after 40 bytes.
    for (const std::string& bytes :
         {std::string("not a certificate"), der + "trailing", der.substr(0, 40)}) {
        WriteFile(path + ".codesig/cert0", bytes);
        EXPECT_EQ(Check(path), SIGNATURE_REJECTED);
    }
    EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(VerifySignatureTest, PathReachesTheToolUnchanged) {
    // In a shell, the quote in the second name would end a single-quoted argument and run the
    // first touch, while $( ) and backticks run even within double quotes.
    const std::vector<std::string> names = {
        "Disque \xC3\xA9t\xC3\xA9 \xF0\x9F\x92\xBE",  // é, a floppy disk
        "a b'; touch pwned; echo '$(touch pwned2)`touch pwned3`",
        "line\nbreak",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = Executable(name);
        SignFile(path, Leaf("Developer ID Application: " + kIdentity, m_intermediate),
                 {&m_intermediate, &m_root});
        EXPECT_EQ(Check(path), SIGNATURE_ACCEPTED);
        const auto calls = Calls();
        ASSERT_GE(calls.size(), 2u);
        // Calls pile up over the loop, so the last two belong to this name: extraction, then
        // verification. Both must carry the path byte for byte.
        EXPECT_EQ(calls[calls.size() - 2].back(), path);
        EXPECT_EQ(calls.back().back(), path);
    }
    for (const char* marker : {"pwned", "pwned2", "pwned3"}) {
        // A command run by a shell would leave its file in the working folder; the world folder is
        // searched as well.
        EXPECT_FALSE(m_world.Exists(marker));
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST_F(VerifySignatureTest, RelativePathCannotPassForAnOption) {
    const std::string cwd = std::filesystem::current_path().string();
    // The working folder belongs to the whole process. It is restored right after the check,
    // before the world folder is removed and before other tests run.
    std::filesystem::current_path(m_world.Path());
    const std::string path = Executable("-v");
    SignFile(path, Leaf("Developer ID Application: " + kIdentity, m_intermediate),
             {&m_intermediate, &m_root});
    const SignatureVerdict verdict = VerifySignatureFromExecuteFile(L"-v");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(verdict, SIGNATURE_ACCEPTED);
    // The leading "./" keeps the tool from reading the file name "-v" as one of its options.
    EXPECT_EQ(Calls().back().back(), "./-v");
}

TEST_F(VerifySignatureTest, ConcurrentChecksDoNotInterfere) {
    const std::string good = Executable("good");
    SignFile(good, Leaf("Developer ID Application: " + kIdentity, m_intermediate),
             {&m_intermediate, &m_root});
    const std::string other = Executable("other");
    SignFile(other, Leaf("Developer ID Application: Other (OTHERDEV01)", m_intermediate),
             {&m_intermediate, &m_root});
    // Prefilled with the accepting verdict, so the odd entries pass only if their check really
    // wrote a rejection. Each thread writes its own element and the vector does not grow, so no
    // lock is needed.
    std::vector<SignatureVerdict> verdicts(6, SIGNATURE_ACCEPTED);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < verdicts.size(); ++i)
        threads.emplace_back([&, i] { verdicts[i] = Check(i % 2 == 0 ? good : other); });
    // All threads must be joined before the verdicts are read. Checks 0, 2 and 4 take the good
    // file and 1, 3 and 5 the other, so a mix-up of certificate folders would show as a wrong
    // verdict.
    for (std::thread& thread : threads) thread.join();
    for (size_t i = 0; i < verdicts.size(); ++i)
        EXPECT_EQ(verdicts[i], i % 2 == 0 ? SIGNATURE_ACCEPTED : SIGNATURE_REJECTED) << i;
    EXPECT_TRUE(TmpIsEmpty());
}
