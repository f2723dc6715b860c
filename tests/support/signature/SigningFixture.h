#pragma once

// A small signing world for the code-signature check: certificates made with
// OpenSSL, executables "signed" by a leaf key, and a stand-in code-signing
// tool (a shell script using the openssl command line) that the runner is
// pointed at.
//
// The stand-in keeps an executable's signature next to it, in <path>.codesig/:
//   cert0 cert1 ...  the chain as DER, leaf first (what extraction copies out)
//   leaf.pub.pem     the leaf's public key
//   chain.pem        the certificates above the leaf, PEM
//   cert0.pem        the leaf, PEM
//   signature        ECDSA/SHA-256 signature of the executable's bytes
// "--verify" checks the signature over the executable as it is now (exit 1
// when it does not hold) and, for the requirement "=anchor apple generic",
// that the chain leads to the trusted root the tool was made with (exit 3).
// "-d --extract-certificates=<prefix>" copies certN to <prefix>N. An
// executable without cert0 is unsigned: exit 1 for every call. Every call's
// arguments are recorded, NUL-separated, in <log folder>/callN.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace signing {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline Key MakeKey() {
    return Key(EVP_EC_gen("P-256"));
}

// Name entries as (short name, value) pairs, in order.
using Name = std::vector<std::pair<std::string, std::string>>;

struct Identity {
    Cert cert;
    Key key;
};

inline X509_NAME* BuildName(const Name& entries) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& entry : entries)
        X509_NAME_add_entry_by_txt(name, entry.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entry.second.c_str()), -1,
                                   -1, 0);
    return name;
}

// A certificate for subject, signed by issuer (self-signed when issuer is null).
inline Identity Issue(const Name& subject, const Identity* issuer, bool isCa) {
    Identity made{Cert(X509_new()), MakeKey()};
    X509* cert = made.cert.get();
    X509_set_version(cert, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME* name = BuildName(subject);
    X509_set_subject_name(cert, name);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_NAME_free(name);
    X509_set_pubkey(cert, made.key.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer->cert.get() : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* constraints = X509V3_EXT_conf_nid(
        nullptr, &context, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    X509_add_ext(cert, constraints, -1);
    X509_EXTENSION_free(constraints);
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

inline std::string Der(X509* cert) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(cert, &bytes);
    std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

inline std::string Pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

inline std::string PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string SignBytes(const std::string& bytes, EVP_PKEY* key) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
}

// Signs the file at path with the leaf; chain lists the certificates above it.
inline void SignFile(const std::string& path, const Identity& leaf,
                     const std::vector<const Identity*>& chain) {
    const std::string folder = path + ".codesig";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/cert0", Der(leaf.cert.get()));
    WriteFile(folder + "/cert0.pem", Pem(leaf.cert.get()));
    std::string chainPem;
    for (size_t i = 0; i < chain.size(); ++i) {
        WriteFile(folder + "/cert" + std::to_string(i + 1), Der(chain[i]->cert.get()));
        chainPem += Pem(chain[i]->cert.get());
    }
    WriteFile(folder + "/chain.pem", chainPem);
    WriteFile(folder + "/leaf.pub.pem", PublicPem(leaf.key.get()));
    WriteFile(folder + "/signature", SignBytes(ReadFile(path), leaf.key.get()));
}

inline const char* ToolScript() {
    return R"TOOL(#!/bin/sh
# Stand-in code-signing tool for tests.
LOGDIR='@LOGDIR@'
ANCHOR='@ANCHOR@'
n=$(ls "$LOGDIR" | grep -c "^call")
printf '%s\0' "$@" > "$LOGDIR/call$n"
mode=""; prefix=""; requirement=""; target=""; strict=""
for arg in "$@"; do
  case "$arg" in
    -d) mode=display ;;
    --verify) mode=verify ;;
    --strict) strict=yes ;;
    --extract-certificates=*) prefix="${arg#--extract-certificates=}" ;;
    --test-requirement=*) requirement="${arg#--test-requirement=}" ;;
    -*) exit 2 ;;
    *) target="$arg" ;;
  esac
done
sig="$target.codesig"
[ -f "$sig/cert0" ] || exit 1
case "$mode" in
  display)
    [ -n "$prefix" ] || exit 2
    stat -c '%a' "$(dirname "$prefix")" > "$LOGDIR/mode$n"
    [ -f "$sig/no-extract" ] && exit 0
    i=0
    while [ -f "$sig/cert$i" ]; do cp "$sig/cert$i" "$prefix$i" || exit 1; i=$((i+1)); done
    exit 0 ;;
  verify)
    [ "$strict" = yes ] || exit 2
    openssl dgst -sha256 -verify "$sig/leaf.pub.pem" -signature "$sig/signature" "$target" \
      >/dev/null 2>&1 || exit 1
    case "$requirement" in
      "") ;;
      "=anchor apple generic")
        openssl verify -CAfile "$ANCHOR" -untrusted "$sig/chain.pem" "$sig/cert0.pem" \
          >/dev/null 2>&1 || exit 3 ;;
      *) exit 3 ;;
    esac
    exit 0 ;;
esac
exit 2
)TOOL";
}

// Writes the stand-in tool into folder, trusting the root, and returns its path.
inline std::string InstallTool(const std::string& folder, const Identity& trustedRoot,
                               const std::string& logFolder) {
    std::filesystem::create_directories(logFolder);
    const std::string anchor = folder + "/anchor.pem";
    WriteFile(anchor, Pem(trustedRoot.cert.get()));
    std::string script = ToolScript();
    script.replace(script.find("@LOGDIR@"), 8, logFolder);
    script.replace(script.find("@ANCHOR@"), 8, anchor);
    const std::string tool = folder + "/codesign";
    WriteFile(tool, script);
    chmod(tool.c_str(), 0755);
    return tool;
}

// The arguments of every recorded call, in order.
inline std::vector<std::vector<std::string>> RecordedCalls(const std::string& logFolder) {
    std::vector<std::vector<std::string>> calls;
    for (int n = 0;; ++n) {
        const std::string path = logFolder + "/call" + std::to_string(n);
        if (!std::filesystem::exists(path)) break;
        const std::string bytes = ReadFile(path);
        std::vector<std::string> arguments;
        size_t start = 0;
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(bytes.substr(start, end - start));
        calls.push_back(arguments);
    }
    return calls;
}

}  // namespace signing
