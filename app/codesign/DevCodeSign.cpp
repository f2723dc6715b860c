// The development build's code-signing tool. It signs our executables at
// build time with a development certificate chain made once for the build
// folder, and answers the application's signature checks at run time the way
// the check expects of a code-signing tool:
//
//   rdsk-codesign --make-chain <folder>          root, intermediate and leaf
//                                                (keys 0600), unless present
//   rdsk-codesign --sign <chain folder> <target>
//   rdsk-codesign -d --extract-certificates=<prefix> <target>
//                                                leaf to <prefix>0, intermediate to <prefix>1
//   rdsk-codesign --verify --strict <requirement> <target>
//                                                0 valid; 1 unsigned, tampered or
//                                                unreadable; 3 not anchored in our root
//
// A target is a file or an application bundle. What is signed: the file's
// bytes, or a bundle's main program and information property list. The
// signature lives beside a file (<file>.codesig/) or inside a bundle
// (Contents/CodeSignature/): cert0, cert1 (DER) and signature (ECDSA P-256
// over SHA-256 of the statement "rdsk-codesign 1\n<digest hex>\n").
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bundle/PropertyList.h"
#include "settings/BuildSettings.h"
#include "support/crypto/Sha2.h"
#include "support/signature/VerifySignature.h"

#ifndef RDSK_CODESIGN_ANCHOR
#error "RDSK_CODESIGN_ANCHOR names the development root certificate"
#endif

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr hand the key back to OpenSSL, which counts references: the call drops one
// reference and frees the key with the last.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// Drops one reference to the certificate. Verify relies on the counting: the store there holds a
// reference of its own beside the one kept by Cert.
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Reads a whole file into bytes. An empty file counts as read: inserting nothing marks only the
// content stream as failed, while the result looks at the input stream.
bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // In blocks: a bundle's program is tens of megabytes.
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return !in.bad();
}

// Creates or replaces a file with the given bytes. The stream lives in an inner scope, so it is
// flushed and closed before the mode is set.
bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    // chmod sets exactly these bits, whatever the umask is, and also on a file that was there
    // before and had another mode.
    return chmod(path.c_str(), mode) == 0;
}

// A directory is taken for a bundle. A missing path gives false without an exception, is then
// treated as a file, and fails later when it is read.
bool IsBundle(const std::string& target) {
    std::error_code error;
    return fs::is_directory(target, error);
}

// For a file "out/agent" this gives "out/agent.codesig", for a folder "out/App.app" it gives
// "out/App.app/Contents/CodeSignature". Neither place is part of what ContentDigest reads, so
// storing a signature does not change the digest it covers.
std::string SignatureFolder(const std::string& target) {
    return IsBundle(target) ? target + "/Contents/CodeSignature" : target + ".codesig";
}

// SHA-256 of what the signature covers, as hex; empty when it cannot be read.
std::string ContentDigest(const std::string& target) {
    std::vector<std::string> parts;
    std::string bytes;
    if (IsBundle(target)) {
        std::string program;
        const auto info = PropertyList::LoadFile(target + "/Contents/Info.plist");
        // A slash in the name could lead to a program outside Contents/MacOS, so such a list gives
        // no digest at all.
        if (info == nullptr || !info->GetString("CFBundleExecutable", program) || program.empty() ||
            program.find('/') != std::string::npos)
            return std::string();
        // The order is part of the digest: program first, then the property list. Swapping them
        // would make existing signatures fail in Verify.
        for (const std::string& item :
             {target + "/Contents/MacOS/" + program, target + "/Contents/Info.plist"}) {
            if (!ReadFile(item, bytes)) return std::string();
            parts.push_back(bytes);
        }
    } else {
        if (!ReadFile(target, bytes)) return std::string();
        parts.push_back(bytes);
    }
    // Each part is preceded by its length, so no two lists of parts collide.
    Sha256Context context;
    Sha256Init(&context);
    for (const std::string& part : parts) {
        uint8_t length[8];
        // Eight bytes, lowest first: 300 is 0x12C and becomes 2C 01 followed by six zeros. The
        // parts "ab" and "c" therefore hash differently from "a" and "bc". A single file gets the
        // prefix too, so its digest is not the plain SHA-256 of the file.
        for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(uint64_t(part.size()) >> (8 * i));
        Sha256Update(&context, length, sizeof length);
        Sha256Update(&context, reinterpret_cast<const uint8_t*>(part.data()), part.size());
    }
    uint8_t digest[32];
    Sha256Final(&context, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // High half first, so the byte 0xA7 becomes "a7" and the whole digest 64 characters.
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

// Sign and Verify must build the very same bytes here, so a change to this text invalidates stored
// signatures. With a 64-character digest the statement is 16 + 64 + 1 = 81 bytes long.
std::string Statement(const std::string& digest) {
    return "rdsk-codesign 1\n" + digest + "\n";
}

// Null both for a file that cannot be read and for bytes that do not parse as a certificate. The
// parser moves the pointer it is given, hence the separate cursor.
Cert LoadDer(const std::string& path) {
    std::string der;
    if (!ReadFile(path, der)) return nullptr;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return Cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

std::string Der(X509* cert) {
    unsigned char* bytes = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself. The caller owns it, so
    // it is released with OPENSSL_free once copied.
    const int length = i2d_X509(cert, &bytes);
    if (length <= 0) return std::string();
    std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

// Reads the PEM form that SaveKey writes. A missing file and a file without a usable key both give
// a null key, which Sign reports.
Key LoadKey(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return nullptr;
    Key key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    fclose(file);
    return key;
}

// Builds the PEM text in memory, so that WriteFile can store it and set the mode like that of the
// other files. No cipher is given, so LoadKey needs no passphrase.
bool SaveKey(EVP_PKEY* key, const std::string& path) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // data points into memory that belongs to the BIO, so the text has to be copied and written
    // before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    const bool ok = WriteFile(path, std::string(data, static_cast<size_t>(length)), 0600);
    BIO_free(bio);
    return ok;
}

using Name = std::vector<std::pair<std::string, std::string>>;

// Builds and signs one certificate. A null issuer means self-signed: the subject then also serves
// as the issuer name, and issuerKey must be the subject's own key. Serial numbers must differ
// among certificates of one issuer.
Cert Issue(const Name& subject, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey, bool ca,
           long serial) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 version 3, which the extensions below
    // require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour back lets a clock that runs up to an hour behind accept the certificate.
    // The end lies 3650 days ahead, about ten years.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 3650);
    X509_NAME* name = X509_NAME_new();
    for (const auto& entry : subject)
        X509_NAME_add_entry_by_txt(name, entry.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entry.second.c_str()), -1,
                                   -1, 0);
    // Both setters copy the name, so one object can serve as subject and issuer and is freed once
    // afterwards.
    X509_set_subject_name(cert.get(), name);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_NAME_free(name);
    X509_set_pubkey(cert.get(), subjectKey);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    // Path validation accepts a certificate as the signer of another only when it is marked as an
    // authority. The root and the intermediate need TRUE; the leaf gets FALSE and can issue
    // nothing.
    X509_EXTENSION* constraints = X509V3_EXT_conf_nid(
        nullptr, &context, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    X509_add_ext(cert.get(), constraints, -1);
    X509_EXTENSION_free(constraints);
    if (!ca) {
        X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, &context, NID_ext_key_usage, "codeSigning");
        X509_add_ext(cert.get(), usage, -1);
        X509_EXTENSION_free(usage);
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

int MakeChain(const std::string& folder) {
    // The leaf's two files are written last, the key at the very end. A first run that stops
    // before that leaves no leaf.key, and the next run makes a whole new chain.
    if (fs::exists(folder + "/leaf.der") && fs::exists(folder + "/leaf.key")) return 0;
    std::error_code error;
    fs::create_directories(folder, error);
    chmod(folder.c_str(), 0700);
    Key rootKey(EVP_EC_gen("P-256")), middleKey(EVP_EC_gen("P-256")), leafKey(EVP_EC_gen("P-256"));
    if (!rootKey || !middleKey || !leafKey) return 1;
    const Cert root = Issue({{"O", "Roaming Disk Developers"}, {"CN", "Development Root"}},
                            rootKey.get(), nullptr, rootKey.get(), true, 1);
    // The unit here and the leaf's common name are taken from shared declarations. When those
    // change, the folder must be emptied, because an existing chain is kept as it is.
    const Cert middle = Issue({{"CN", "Development Code Signing"},
                               {"OU", RequiredSigningIssuer()},
                               {"O", "Roaming Disk Developers"}},
                              middleKey.get(), root.get(), rootKey.get(), true, 2);
    const Cert leaf = Issue({{"CN", BuildSettings::kExpectedSigningIdentity},
                             {"O", "Roaming Disk Developers"}},
                            leafKey.get(), middle.get(), middleKey.get(), false, 3);
    const bool ok = WriteFile(folder + "/root.der", Der(root.get()), 0644) &&
                    WriteFile(folder + "/intermediate.der", Der(middle.get()), 0644) &&
                    WriteFile(folder + "/leaf.der", Der(leaf.get()), 0644) &&
                    SaveKey(leafKey.get(), folder + "/leaf.key");
    // The keys above the leaf are not needed again: nothing else is ever issued.
    return ok ? 0 : 1;
}

// Needs the folder made by MakeChain. The digest and the key are obtained first, so a target that
// cannot be read is left without a new signature folder.
int Sign(const std::string& chain, const std::string& target) {
    const std::string digest = ContentDigest(target);
    const Key key = LoadKey(chain + "/leaf.key");
    if (digest.empty() || key == nullptr) {
        fprintf(stderr, "rdsk-codesign: cannot sign %s\n", target.c_str());
        return 1;
    }
    const std::string statement = Statement(digest);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::string signature;
    // The first EVP_DigestSign call has no output buffer and only reports the largest possible
    // length.
    bool ok = EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestSign(context, nullptr, &length,
                             reinterpret_cast<const unsigned char*>(statement.data()),
                             statement.size()) == 1;
    if (ok) {
        signature.resize(length);
        ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(&signature[0]), &length,
                            reinterpret_cast<const unsigned char*>(statement.data()),
                            statement.size()) == 1;
        // A DER-encoded ECDSA signature varies in length, so the buffer is cut to what was really
        // written. Spare bytes at the end would be stored and make the check fail.
        signature.resize(length);
    }
    EVP_MD_CTX_free(context);
    const std::string folder = SignatureFolder(target);
    std::error_code error;
    // The error is not looked at here: without the folder the WriteFile calls below fail and give
    // the result 1.
    fs::create_directories(folder, error);
    std::string leaf, middle;
    ok = ok && ReadFile(chain + "/leaf.der", leaf) && ReadFile(chain + "/intermediate.der", middle) &&
         WriteFile(folder + "/cert0", leaf, 0644) && WriteFile(folder + "/cert1", middle, 0644) &&
         WriteFile(folder + "/signature", signature, 0644);
    return ok ? 0 : 1;
}

// Copies the stored certificates out without checking the signature or the chain, which is
// Verify's work.
int Extract(const std::string& prefix, const std::string& target) {
    const std::string folder = SignatureFolder(target);
    std::string leaf, middle;
    if (!ReadFile(folder + "/cert0", leaf) || !ReadFile(folder + "/cert1", middle)) return 1;
    return WriteFile(prefix + "0", leaf, 0600) && WriteFile(prefix + "1", middle, 0600) ? 0 : 1;
}

// Works in two stages: first the content against the leaf's key, then the leaf against the
// development root. A tampered target thus gives 1 even when its requirement or chain would have
// given 3.
int Verify(const std::string& requirement, const std::string& target) {
    const std::string folder = SignatureFolder(target);
    const Cert leaf = LoadDer(folder + "/cert0");
    const Cert middle = LoadDer(folder + "/cert1");
    std::string signature;
    const std::string digest = ContentDigest(target);
    if (!leaf || !middle || !ReadFile(folder + "/signature", signature) || digest.empty()) return 1;

    const std::string statement = Statement(digest);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The key comes from the certificate stored with the target, so success only shows that the
    // content matches that certificate. Who issued it is settled by the chain check below. The key
    // is borrowed from leaf and not freed here.
    const bool signatureHolds =
        EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(leaf.get())) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(statement.data()),
                         statement.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signatureHolds) return 1;

    // The only requirement this tool knows: anchored in the development root.
    if (requirement != SigningRequirementArgument()) return 3;
    // The root is read from the path fixed at build time, not from the target, which could
    // otherwise bring its own root.
    const Cert root = LoadDer(RDSK_CODESIGN_ANCHOR);
    if (!root) return 3;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, root.get());
    // Certificates in this list may help to build the path from leaf to intermediate to root, but
    // give no trust themselves; only the store does.
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, middle.get());
    X509_STORE_CTX* verify = X509_STORE_CTX_new();
    const bool anchored = X509_STORE_CTX_init(verify, store, leaf.get(), untrusted) == 1 &&
                          X509_verify_cert(verify) == 1;
    X509_STORE_CTX_free(verify);
    // Frees the list alone. The intermediate in it still belongs to middle, and freeing it here
    // would release it twice.
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    return anchored ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--make-chain") return MakeChain(args[1]);
    if (args.size() == 3 && args[0] == "--sign") return Sign(args[1], args[2]);
    const std::string extract = "--extract-certificates=";
    // compare looks only at the beginning of the argument, so what follows the equals sign is the
    // prefix. A shorter argument simply does not match.
    if (args.size() == 3 && args[0] == "-d" && args[1].compare(0, extract.size(), extract) == 0)
        return Extract(args[1].substr(extract.size()), args[2]);
    if (args.size() == 4 && args[0] == "--verify" && args[1] == "--strict")
        return Verify(args[2], args[3]);
    fprintf(stderr,
            "usage: rdsk-codesign --make-chain <folder> | --sign <chain> <target> |\n"
            "       -d --extract-certificates=<prefix> <target> | --verify --strict <req> <target>\n");
    // Differs from the results 0, 1 and 3, so a wrong command line cannot be mistaken for a
    // verdict on a signature.
    return 64;
}
