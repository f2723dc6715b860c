#include "support/signature/VerifySignature.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/codesign/Certificate.h"
#include "platform/codesign/CodeSignTool.h"
#include "settings/BuildSettings.h"
#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {

const char* const kModule = "VerifyDigitalSign";
const char* const kRequiredIssuer = "Apple Certification Authority";
// Signature chains must end at the platform vendor's root, so a certificate
// made by anyone else, whatever its texts say, fails the verification.
const char* const kRequirement = "--test-requirement==anchor apple generic";
constexpr size_t kMaxCertificateBytes = 1024 * 1024;

// The private folder of one check, removed with everything in it at the end.
class PrivateCertFolder {
public:
    PrivateCertFolder() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp");
        if (pattern.back() != '/') pattern += '/';
        pattern += "rdsk-sign-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkdtemp makes the folder with mode 0700: owner only.
        if (mkdtemp(buffer.data()) != nullptr) m_path = buffer.data();
    }
    ~PrivateCertFolder() {
        if (m_path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateCertFolder(const PrivateCertFolder&) = delete;
    PrivateCertFolder& operator=(const PrivateCertFolder&) = delete;

    bool Valid() const { return !m_path.empty(); }
    std::string Prefix() const { return m_path + "/app-certs"; }

private:
    std::string m_path;
};

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && bytes.size() <= kMaxCertificateBytes;
}

// The leaf's subject names the identity exactly, either alone or after the
// certificate kind ("Developer ID Application: <identity>").
bool SubjectNamesIdentity(const std::string& summary, const std::string& identity) {
    if (summary == identity) return true;
    const size_t colon = summary.find(": ");
    return colon != std::string::npos &&
           summary.compare(colon + 2, std::string::npos, identity) == 0;
}

bool IssuerHoldsText(const std::vector<uint8_t>& issuer, const std::string& text) {
    return std::search(issuer.begin(), issuer.end(), text.begin(), text.end()) != issuer.end();
}

}  // namespace

const char* RequiredSigningIssuer() {
    return kRequiredIssuer;
}

const char* SigningRequirementArgument() {
    return kRequirement;
}

SignatureVerdict VerifySignatureFromExecuteFile(const std::wstring& path) {
    PrivateCertFolder folder;
    if (!folder.Valid()) return SIGNATURE_REJECTED;
    const std::string prefix = folder.Prefix();
    for (int index = 0; index < 3; ++index) unlink((prefix + std::to_string(index)).c_str());

    std::string target;
    if (!ToNarrowPath(path, target) || target.empty()) return SIGNATURE_REJECTED;
    // A relative path must not read as an option of the tool.
    if (target[0] != '/') target = "./" + target;

    if (RunCodeSignTool({"-d", "--extract-certificates=" + prefix, target}) != 0) {
        RDSK_LOG(kModule, LOG_INFO, "CodeSign Failed with Error. Code object is not signed at all");
        return SIGNATURE_REJECTED;
    }
    // Extracting certificates proves nothing about the code: the signature must
    // verify over the executable as it is now.
    if (RunCodeSignTool({"--verify", "--strict", kRequirement, target}) != 0) {
        RDSK_LOG(kModule, LOG_INFO, "CodeSign Failed with Error. Code signature is not valid");
        return SIGNATURE_REJECTED;
    }

    std::vector<uint8_t> der;
    if (!ReadWholeFile(prefix + "0", der)) return SIGNATURE_REJECTED;
    const std::unique_ptr<Certificate> leaf = Certificate::CreateWithData(der);
    if (leaf == nullptr) return SIGNATURE_REJECTED;

    const bool subjectMatches =
        SubjectNamesIdentity(leaf->SubjectSummary(), BuildSettings::kExpectedSigningIdentity);
    if (subjectMatches)
        RDSK_LOG(kModule, LOG_INFO, "Certificate Common Name Matched.");
    else
        RDSK_LOG(kModule, LOG_INFO, "Certificate Common Name Doesn't Match.");

    const bool issuerMatches = IssuerHoldsText(leaf->NormalizedIssuerContent(), kRequiredIssuer);
    if (issuerMatches)
        RDSK_LOG(kModule, LOG_INFO, "Certificate Issuer Matched.");
    else
        RDSK_LOG(kModule, LOG_INFO, "Certificate Issuer Doesn't Match");

    return subjectMatches && issuerMatches ? SIGNATURE_ACCEPTED : SIGNATURE_REJECTED;
}
