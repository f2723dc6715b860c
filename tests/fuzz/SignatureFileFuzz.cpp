// Fuzz target: the signature check of an executable, from the certificate
// file the code-signing tool extracts onwards. The tool is a stand-in: the
// first input byte decides whether its extraction and its verification
// succeed, and the rest of the input is the leaf certificate file it
// writes. The check may accept only a leaf whose issuer's name holds the
// required issuer's text among the file's own bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codesign/CodeSignTool.h"
#include "support/signature/VerifySignature.h"

namespace {

const uint8_t* g_file = nullptr;
size_t g_fileSize = 0;
uint8_t g_outcome = 0;

}  // namespace

// The tool: "-d --extract-certificates=<prefix> <path>" writes <prefix>0,
// "--verify --strict <requirement> <path>" only answers.
int RunCodeSignTool(const std::vector<std::string>& arguments) {
    static const std::string kExtract = "--extract-certificates=";
    for (const std::string& argument : arguments) {
        if (argument.compare(0, kExtract.size(), kExtract) != 0) continue;
        if ((g_outcome & 1) != 0) return 1;
        const std::string path = argument.substr(kExtract.size()) + "0";
        if ((g_outcome & 4) == 0) {  // else the tool extracted nothing
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr) abort();
            std::fwrite(g_file, 1, g_fileSize, file);
            std::fclose(file);
        }
        return 0;
    }
    return (g_outcome & 2) != 0 ? 1 : 0;
}
void SetCodeSignToolPathForTesting(const std::string&) {}
std::string GetCodeSignToolPath() { return "codesign"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    g_outcome = data[0];
    g_file = data + 1;
    g_fileSize = size - 1;
    const SignatureVerdict verdict = VerifySignatureFromExecuteFile(L"/opt/rdsk/RoamingDisk");
    static const bool verbose = std::getenv("RDSK_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "verdict: %d\n", static_cast<int>(verdict));
    if (verdict == SIGNATURE_ACCEPTED) {
        if ((g_outcome & 7) != 0) abort();  // the tool failed or extracted nothing
        const char* issuer = RequiredSigningIssuer();
        if (std::search(g_file, g_file + g_fileSize, issuer, issuer + std::strlen(issuer)) ==
            g_file + g_fileSize)
            abort();
    } else if (verdict != SIGNATURE_REJECTED) {
        abort();
    }
    return 0;
}
