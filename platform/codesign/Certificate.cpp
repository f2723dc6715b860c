/*
 * Parses one DER certificate with OpenSSL and reads its subject and issuer names. CreateWithData
 * puts the parsed X509 in an Impl, which frees it, and builds a Certificate only on success, so
 * the readers use m_impl->x509 without checking it. Both readers copy the text or bytes OpenSSL
 * allocates and free the original, leaving callers with ordinary strings and vectors.
 */
#include "platform/codesign/Certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

struct Certificate::Impl {
    X509* x509 = nullptr;
    // X509_free accepts null, so an Impl whose parse failed is destroyed the same way.
    ~Impl() { X509_free(x509); }
};

Certificate::Certificate(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defaulted here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
Certificate::~Certificate() = default;

std::unique_ptr<Certificate> Certificate::CreateWithData(const std::vector<uint8_t>& der) {
    if (der.empty()) return nullptr;
    // d2i_X509 advances cursor past what it consumed: 900 bytes read from a 904-byte buffer leave
    // it 4 short of the end, and the data is refused.
    const unsigned char* cursor = der.data();
    auto impl = std::make_unique<Impl>();
    impl->x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // Trailing bytes after the certificate mean the file is something else.
    if (impl->x509 == nullptr || cursor != der.data() + der.size()) return nullptr;
    return std::unique_ptr<Certificate>(new Certificate(std::move(impl)));
}

namespace {

// UTF-8 text of the first entry of the given kind in the name, or empty.
bool FirstEntry(const X509_NAME* name, int nid, std::string& text) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return false;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) return false;
    text.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return true;
}

}  // namespace

std::string Certificate::SubjectSummary() const {
    const X509_NAME* subject = X509_get_subject_name(m_impl->x509);
    std::string text;
    if (subject == nullptr) return text;
    // An entry whose text cannot be converted counts as absent, so the next kind is tried.
    for (int nid : {NID_commonName, NID_pkcs9_emailAddress, NID_organizationalUnitName})
        if (FirstEntry(subject, nid, text)) return text;
    return text;
}

std::vector<uint8_t> Certificate::NormalizedIssuerContent() const {
    std::vector<uint8_t> bytes;
    const X509_NAME* issuer = X509_get_issuer_name(m_impl->x509);
    if (issuer == nullptr) return bytes;
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509_NAME allocates the buffer itself, hence the OPENSSL_free
    // below.
    const int length = i2d_X509_NAME(issuer, &der);
    if (length <= 0) return bytes;
    bytes.assign(der, der + length);
    OPENSSL_free(der);
    return bytes;
}
