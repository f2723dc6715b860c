// Fuzz target: a certificate file as the signature check reads it (the leaf
// the code-signing tool extracted), through the certificate reader: its DER
// bytes, the subject's summary text and the issuer's name bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/codesign/Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> der(data, data + size);
    std::unique_ptr<Certificate> certificate = Certificate::CreateWithData(der);
    if (!certificate) return 0;
    const std::string summary = certificate->SubjectSummary();
    const std::vector<uint8_t> issuer = certificate->NormalizedIssuerContent();
    // The issuer's name is part of the certificate's bytes.
    if (issuer.size() > size) abort();
    // The same bytes give the same certificate.
    std::unique_ptr<Certificate> again = Certificate::CreateWithData(der);
    if (!again || again->SubjectSummary() != summary || again->NormalizedIssuerContent() != issuer)
        abort();
    return 0;
}
