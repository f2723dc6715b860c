#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Our stand-in for the platform's certificate object: an X.509 certificate
// read from its DER bytes.
class Certificate {
public:
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // Null when the bytes are not exactly one DER certificate.
    static std::unique_ptr<Certificate> CreateWithData(const std::vector<uint8_t>& der);

    // The text that names the subject: its (first) common name, else its
    // first e-mail address, else its first organisational unit, else empty.
    std::string SubjectSummary() const;

    // The issuer's name as its DER bytes (the attribute texts appear in them
    // as the certificate holds them).
    std::vector<uint8_t> NormalizedIssuerContent() const;

private:
    struct Impl;
    explicit Certificate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
