/*
 * Carries one request and its answer over a verified TLS connection. Connect opens the socket,
 * performs the handshake, then checks the certificate's name and its revocation lists, which are
 * cached on disk and downloaded when stale. Send and Receive work on the session left in m_ssl and
 * close it when they fail. The handles belong to the exchange's thread; Abort, called from another
 * one, touches only the atomic flag and the socket number, which is changed under m_socketLock.
 */
#include "update/OpenSSL.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "support/crypto/DataKey.h"
#include "support/crypto/Random.h"
#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"
#include "update/FileDownloader.h"
#include "update/UpdatePaths.h"

namespace {

constexpr char kModule[] = "OpenSSL";
constexpr int kReadBufferSize = 8192;
// Reads that bring data count down from here and the 1025th is refused, so an answer can span at
// most 1024 reads of 8192 bytes, which is 8 MiB.
constexpr int kMaxReads = 1025;
constexpr int kMaxWrites = 100;
// How often a connect in progress looks at the abort flag.
constexpr int kAbortPollMs = 100;

// The subject's common name compared by its full ASN.1 length: a name with
// a NUL inside ("localhost\0.evil.example") must not pass as its prefix.
bool CommonNameIs(X509* certificate, const std::string& host) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    // The search starts before the first entry (-1), so the first common name of the subject is
    // the one compared.
    const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0) return false;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0 || utf8 == nullptr) return false;
    // Built with the explicit length so that an embedded NUL survives into the string and the
    // search below can find it.
    const std::string name(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    if (name.find('\0') != std::string::npos) {
        RDSK_LOG(kModule, LOG_ERROR, "certificate commonname holds a NUL byte");
        return false;
    }
    return name == host;
}

}  // namespace

OpenSSL::OpenSSL() = default;

OpenSSL::~OpenSSL() = default;

// The connect and write time-outs are applied in ConnectSocket, so a change reaches them at the
// next Connect; Receive takes its read and answer limits afresh on each call.
void OpenSSL::SetTimeouts(int connectMs, int ioMs, int answerMs) {
    if (connectMs > 0) m_connectTimeoutMs = connectMs;
    if (ioMs > 0) m_ioTimeoutMs = ioMs;
    if (answerMs > 0) m_answerTimeoutMs = answerMs;
}

void OpenSSL::Abort() {
    // The flag is raised before the socket is shut, so a thread woken by the shutdown already
    // finds it set. Nothing here lowers it again: an aborted object refuses every later Connect.
    m_aborted.store(true);
    // A blocked handshake or read wakes up at once when the socket's read
    // side is shut; the write side stays, so no write can raise SIGPIPE.
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket >= 0) shutdown(m_socket, SHUT_RD);
}

// The number is closed and set to -1 under one lock. Otherwise Abort could shut down a descriptor
// that the system had meanwhile given to something else.
void OpenSSL::CloseSocket() {
    std::lock_guard<std::mutex> guard(m_socketLock);
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
}

// May be called in any state and more than once, since each handle is tested and then reset.
// Connect uses it to start from a blank object, and the failure paths use it to release whatever
// was built so far.
void OpenSSL::Close() {
    m_port = m_defaultPort;
    m_socketType = -1;
    if (m_subject != nullptr) {
        OPENSSL_free(m_subject);
        m_subject = nullptr;
    }
    if (m_peer != nullptr) {
        X509_free(m_peer);
        m_peer = nullptr;
    }
    if (m_ssl != nullptr) {
        // The closing notification is written to the socket, so this has to come before
        // CloseSocket.
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    CloseSocket();
    if (m_context != nullptr) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    // OpenSSL's error queue belongs to the thread, not the connection. Emptying it keeps old
    // entries from distorting the next SSL_get_error.
    ERR_clear_error();
}

// Resolves the host (IPv4), connects within the connect time-out and sets
// the read and write time-outs of the socket.
bool OpenSSL::ConnectSocket(const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    if (std::isalpha(static_cast<unsigned char>(host.empty() ? '\0' : host[0]))) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* result = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
        // Only the first address of the result is tried; there is no fallback to the others.
        address.sin_addr = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        freeaddrinfo(result);
    } else if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return false;
    }
    {
        // The lock is needed because Abort may read the number at the same moment. From here on a
        // failure returns with the socket open, and Connect's failure path closes it.
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (m_socket < 0) {
        RDSK_LOG(kModule, LOG_ERROR, "socket() Error");
        return false;
    }
    // In non-blocking mode connect returns at once with EINPROGRESS, which lets the loop below
    // apply its own time limit.
    const int flags = fcntl(m_socket, F_GETFL, 0);
    fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (rc != 0 && errno == EINPROGRESS) {
        // Waited for in short slices, so that an abort is seen in time.
        pollfd waiter{m_socket, POLLOUT, 0};
        int waited = 0;
        rc = -1;
        while (waited < m_connectTimeoutMs && !m_aborted.load()) {
            // The last slice is cut to what remains: a limit of 250 ms is polled as 100, 100 and
            // 50. An interrupted poll is charged as a full slice, so signals cannot stretch the
            // wait.
            const int slice = std::min(kAbortPollMs, m_connectTimeoutMs - waited);
            const int ready = poll(&waiter, 1, slice);
            if (ready == 1) {
                rc = 0;
                break;
            }
            if (ready < 0 && errno != EINTR) break;
            waited += slice;
        }
        // poll also reports a refused connection as ready, so the real outcome has to be read from
        // SO_ERROR.
        int error = 0;
        socklen_t length = sizeof(error);
        if (rc == 0 && (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0))
            rc = -1;
    }
    if (rc != 0) {
        RDSK_LOG(kModule, LOG_ERROR, "connect() Error");
        return false;
    }
    // Blocking mode is restored because the handshake, Send and Receive rely on the socket
    // time-outs, which have no effect on a non-blocking socket.
    fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK);
    // Milliseconds are split into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
    timeval timeout{m_ioTimeoutMs / 1000, (m_ioTimeoutMs % 1000) * 1000};
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    return true;
}

// On success the session is open and its certificate accepted; on any failure everything is
// released again. The abort flag is tested between the long steps, because an Abort that arrives
// while no socket exists has nothing to shut and leaves only the flag.
bool OpenSSL::Connect(const std::string& host, uint16_t port, const std::string& caFile) {
    Close();
    m_port = port;
    m_socketType = SOCK_STREAM;
    // Logs before closing. A null text adds no line, for steps that need no further message here.
    auto fail = [this](const char* text) {
        if (text != nullptr) RDSK_LOG(kModule, LOG_ERROR, text);
        Close();
        return false;
    };
    if (m_aborted.load()) return fail("Connection aborted");
    if (OPENSSL_init_ssl(0, nullptr) <= 0) return fail("SSL_library init Error");
    const SSL_METHOD* method = TLS_client_method();
    if (method == nullptr) return fail("TLSv1_2_client_method() Error");
    m_context = SSL_CTX_new(method);
    if (m_context == nullptr) return fail("SSL_CTX() Error");
    // Only TLS 1.2 is offered. A peer that ends the stream without a close
    // notification ends the answer like one that sends it.
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_options(m_context, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Up to four intermediate certificates may stand between the server's certificate and the
    // trusted one.
    SSL_CTX_set_verify_depth(m_context, 4);
    // With peer verification on, a chain that does not verify fails SSL_connect itself, so no
    // request can be sent over such a connection.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // The given file is the only source of trust; the system's default certificate store is not
    // loaded.
    if (SSL_CTX_load_verify_locations(m_context, caFile.c_str(), nullptr) != 1)
        return fail("SSL_CTX_load_verify_locations() Error");
    if (!ConnectSocket(host)) return fail(nullptr);
    if (m_aborted.load()) return fail("Connection aborted");
    if (RAND_status() != 1) {
        RDSK_LOG(kModule, LOG_INFO, "PRNG(Pseudo-Random Number Generator) has not been seeded, call RAND_seed()");
        uint8_t seed[16];
        for (uint8_t& byte : seed) {
            uint8_t draw[4] = {};
            FillRandomBytes(draw, sizeof(draw));
            byte = draw[0];
        }
        RAND_seed(seed, sizeof(seed));
    }
    m_ssl = SSL_new(m_context);
    if (m_ssl == nullptr) return fail("SSL_new() Error");
    // Excluding aNULL matters most here: anonymous suites involve no server certificate, and the
    // later checks would have nothing to examine.
    if (SSL_set_cipher_list(m_ssl, "HIGH:!aNULL:!PSK:!SRP:!MD5:!RC4") != 1)
        return fail("SSL_set_cipher_list() Error");
    if (SSL_set_fd(m_ssl, m_socket) != 1) return fail("SSL_set_fd() Error");
    in_addr numeric{};
    // The server name extension is defined for host names only, so it is left out when the host is
    // a numeric address.
    if (inet_pton(AF_INET, host.c_str(), &numeric) != 1) SSL_set_tlsext_host_name(m_ssl, host.c_str());
    const int rc = SSL_connect(m_ssl);
    if (rc != 1) {
        // The chain's own reason (unknown issuer, expired, ...) tells the
        // reader why; other failures carry the library's error text.
        const long verify = SSL_get_verify_result(m_ssl);
        // The error is peeked at rather than taken, because SSL_get_error in the log line below
        // examines the same queue. The logging must also precede fail, whose Close frees m_ssl and
        // clears that queue.
        const unsigned long error = ERR_peek_error();
        const char* reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                             : error != 0      ? ERR_reason_error_string(error)
                                               : nullptr;
        RDSK_LOG(kModule, LOG_ERROR,
                 "SSL connect Error" << SSL_get_error(m_ssl, rc) << (reason != nullptr ? ": " : "")
                                     << (reason != nullptr ? reason : ""));
        return fail(nullptr);
    }
    if (m_aborted.load()) return fail("Connection aborted");
    return OpenSSL_Verify_Certificate(host);
}

// Runs on a finished handshake and checks in order the chain result, the name and the revocation
// lists. The cheap local checks come first, so a certificate for the wrong host never causes a
// list download.
bool OpenSSL::OpenSSL_Verify_Certificate(const std::string& host) {
    auto fail = [this](const char* text) {
        RDSK_LOG(kModule, LOG_ERROR, text);
        Close();
        return false;
    };
    if (SSL_get_verify_result(m_ssl) != X509_V_OK) return fail("server certificate is not verified");
    // This call adds a reference of our own, which Close releases. IsRevoked later reads the
    // issuer name and serial number from m_peer.
    m_peer = SSL_get1_peer_certificate(m_ssl);
    if (m_peer == nullptr) return fail("Failed to get certification info");
    m_subject = X509_NAME_oneline(X509_get_subject_name(m_peer), nullptr, 0);
    if (m_subject == nullptr) return fail("Failed to get subject name");
    // The common name must equal the host exactly; a subjectAltName entry
    // naming the host (or its address) is accepted as well.
    bool match = CommonNameIs(m_peer, host);
    if (!match) {
        // A numeric host is compared with the address entries, any other with the DNS entries. The
        // subject is excluded because CommonNameIs has already judged it. A whole-label wildcard
        // such as "*.example.com" can still match, a partial one such as "w*.example.com" cannot.
        in_addr numeric{};
        if (inet_pton(AF_INET, host.c_str(), &numeric) == 1)
            match = X509_check_ip_asc(m_peer, host.c_str(), 0) == 1;
        else
            match = X509_check_host(m_peer, host.c_str(), host.size(),
                                    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                                    nullptr) == 1;
    }
    if (!match) return fail("not eq certificate commonname");
    // CheckRevocation logs its own failures, so only the closing remains to be done.
    if (!CheckRevocation()) {
        Close();
        return false;
    }
    return true;
}

// Hashing turns a URI of any length, slashes included, into one flat file name of 64 characters.
// Each byte gives two digits, high half first: 0xA7 becomes "a7".
std::string OpenSSL::CrlCacheFile(const std::string& uri) const {
    const std::string folder = m_crlFolder.empty() ? CrlCacheFolder() : m_crlFolder;
    std::vector<uint8_t> digest;
    Sha256OfBuffer(std::vector<uint8_t>(uri.begin(), uri.end()), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (uint8_t byte : digest) {
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    return folder + "/" + name;
}

// Every list the certificate names has to pass, so one that cannot be fetched fails the whole
// check even if another is fine. A certificate that names none passes, because the loop has
// nothing to visit. A cached list that is still current is used without any download.
bool OpenSSL::CheckRevocation() {
    const std::vector<std::string> urls = CollectCrlUrls(m_peer);
    for (const std::string& uri : urls) {
        const std::string fileName = CrlCacheFile(uri);
        if (!CheckCrlValidation(uri, fileName)) {
            // CrlCacheFile always puts a slash before the name, so rfind finds the end of the
            // folder.
            const std::string folder = fileName.substr(0, fileName.rfind('/'));
            std::wstring wideUri, widePath;
            FileDownloader downloader;
            // The progress function only lets an abort end the download.
            if (!ToWidePath(uri, wideUri) || !ToWidePath(fileName, widePath) ||
                !FileDownloader::MakeFolders(folder) ||
                !downloader.DownloadFromUrl(
                    wideUri, widePath, 0, 1, -1, [this](int, int) { return !m_aborted.load(); }, kMaxCrlBytes)) {
                RDSK_LOG(kModule, LOG_ERROR, "Downloading crl file failed");
                // Removes whatever the failed download left behind, along with the stale copy, so
                // the next attempt starts with a new download.
                std::remove(fileName.c_str());
                return false;
            }
            // A fresh list must be current as well, or it is of no use.
            if (!CheckCrlValidation(uri, fileName)) {
                RDSK_LOG(kModule, LOG_ERROR, "Check revocation failed");
                std::remove(fileName.c_str());
                return false;
            }
        }
        // Mind the sense of the result: IsRevoked returns true when the list is genuine and does
        // not contain the certificate, and false in every other case.
        if (!IsRevoked(fileName)) {
            RDSK_LOG(kModule, LOG_ERROR, "Check revocation failed");
            return false;
        }
    }
    return true;
}

// Returns the distribution points in certificate order, without looking at the URI scheme. A null
// certificate or a missing extension gives an empty list.
std::vector<std::string> OpenSSL::CollectCrlUrls(X509* certificate) {
    std::vector<std::string> urls;
    if (certificate == nullptr) return urls;
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
    if (points == nullptr) return urls;
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points, i);
        // The name of a distribution point is optional in the extension, and an entry without one
        // offers nothing to download.
        if (point->distpoint == nullptr) continue;
        // Type 0 is the full name, a list of general names of which only the URIs are kept. The
        // other form is a relative name, whose entries are taken as plain text.
        if (point->distpoint->type == 0) {
            GENERAL_NAMES* names = point->distpoint->name.fullname;
            for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
                GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
                if (name->type != GEN_URI) continue;
                const ASN1_IA5STRING* text = name->d.uniformResourceIdentifier;
                urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                  static_cast<size_t>(ASN1_STRING_length(text)));
            }
        } else {
            STACK_OF(X509_NAME_ENTRY)* entries = point->distpoint->name.relativename;
            for (int j = 0; j < sk_X509_NAME_ENTRY_num(entries); ++j) {
                const ASN1_STRING* text = X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(entries, j));
                urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                  static_cast<size_t>(ASN1_STRING_length(text)));
            }
        }
    }
    // Frees the whole decoded tree. The strings in urls are copies and remain valid.
    CRL_DIST_POINTS_free(points);
    return urls;
}

// Tests only that the file parses and is still current; who signed it is left to IsRevoked. A list
// without a next-update time counts as stale, and so does one whose time cannot be read, since
// ConvertTime then returns a date far in the past.
bool OpenSSL::CheckCrlValidation(const std::string& /*uri*/, const std::string& fileName) {
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "CRL file is not exists: " << fileName);
        return false;
    }
    X509_CRL* crl = d2i_X509_CRL_fp(file, nullptr);
    std::fclose(file);
    if (crl == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "CRL is not valid, path: " << fileName);
        return false;
    }
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    const bool current = next != nullptr && std::time(nullptr) < ConvertTime(next);
    X509_CRL_free(crl);
    return current;
}

// The caller owns the returned list and must free it with X509_CRL_free. The result is null when
// the file is missing or does not hold a DER-encoded list.
X509_CRL* OpenSSL::GetCrlObj(const std::string& fileName) {
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to read CRL, path: " << fileName);
        return nullptr;
    }
    X509_CRL* crl = d2i_X509_CRL_fp(file, nullptr);
    std::fclose(file);
    return crl;
}

// Returns true only if the list is signed by the certificate's issuer and lacks its serial number.
// It needs the live session for the chain and m_peer for the certificate, so it has to run between
// the handshake and Close.
bool OpenSSL::IsRevoked(const std::string& fileName) {
    X509_CRL* crl = GetCrlObj(fileName);
    if (crl == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "Failed to get crl information");
        std::remove(fileName.c_str());
        return false;
    }
    // The list must come from the issuer of the server certificate: the
    // certificate after it in the chain verified during the handshake.
    X509* issuer = nullptr;
    // The chain is borrowed from the session and must not be freed. Position 0 is the server's own
    // certificate and position 1 its issuer; a chain of one leaves the key null and the list is
    // refused.
    STACK_OF(X509)* chain = m_ssl != nullptr ? SSL_get0_verified_chain(m_ssl) : nullptr;
    if (chain != nullptr && sk_X509_num(chain) > 1) issuer = sk_X509_value(chain, 1);
    EVP_PKEY* key = issuer != nullptr ? X509_get0_pubkey(issuer) : nullptr;
    // The name comparison ties the list to this issuer and the signature proves it. The null tests
    // come first because the later calls use both pointers.
    if (m_peer == nullptr || key == nullptr ||
        X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(m_peer)) != 0 ||
        X509_CRL_verify(crl, key) != 1) {
        // Not the issuer's list: it must not stand in the cache as if it were.
        RDSK_LOG(kModule, LOG_ERROR, "Failed to get crl information");
        X509_CRL_free(crl);
        std::remove(fileName.c_str());
        return false;
    }
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_peer);
    if (serial == nullptr) {
        RDSK_LOG(kModule, LOG_ERROR, "No serial number in server cert");
        X509_CRL_free(crl);
        return false;
    }
    // A list without entries can give a null stack. Its count is then -1, the loop is skipped and
    // the certificate passes.
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const ASN1_INTEGER* listed = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i));
        // Lengths are compared first, which keeps memcmp inside both buffers and stops 01 02 from
        // matching 01 02 03.
        if (ASN1_STRING_length(listed) == ASN1_STRING_length(serial) &&
            std::memcmp(ASN1_STRING_get0_data(listed), ASN1_STRING_get0_data(serial),
                        static_cast<size_t>(ASN1_STRING_length(serial))) == 0) {
            RDSK_LOG(kModule, LOG_ERROR, "Certificate revoked");
            X509_CRL_free(crl);
            return false;
        }
    }
    X509_CRL_free(crl);
    return true;
}

// Reads the digits as UTC. A null time, another ASN.1 type or unreadable text gives a moment
// around the year 1900, which callers see as long past.
time_t OpenSSL::ConvertTime(const ASN1_TIME* time) {
    std::tm fields{};
    if (time == nullptr) return timegm(&fields);
    // ASN.1 data need not end in a NUL, so the scan is bounded by the stored length.
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                           strnlen(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                                   static_cast<size_t>(ASN1_STRING_length(time))));
    const int type = ASN1_STRING_type(time);
    if (type != V_ASN1_GENERALIZEDTIME && type != V_ASN1_UTCTIME) return timegm(&fields);
    try {
        size_t rest = 0;
        // tm_year counts from 1900 and tm_mon from 0. "20300615083000Z" gives year 130, month 5
        // and day 15. The short form "250101120000Z" has a two-digit year, so 25 becomes 125 and
        // the remaining fields start at offset 2 instead of 4.
        if (type == V_ASN1_GENERALIZEDTIME) {
            fields.tm_year = std::stoi(text.substr(0, 4)) - 1900;
            rest = 4;
        } else {
            const int yy = std::stoi(text.substr(0, 2));
            fields.tm_year = yy > 69 ? yy : 100 + yy;
            rest = 2;
        }
        fields.tm_mon = std::stoi(text.substr(rest, 2)) - 1;
        fields.tm_mday = std::stoi(text.substr(rest + 2, 2));
        fields.tm_hour = std::stoi(text.substr(rest + 4, 2));
        fields.tm_min = std::stoi(text.substr(rest + 6, 2));
        fields.tm_sec = std::stoi(text.substr(rest + 8, 2));
    } catch (const std::exception& error) {
        RDSK_LOG(kModule, LOG_ERROR, "std exception, what: " << error.what());
        fields.tm_year = 0;
    }
    return timegm(&fields);
}

// Returns true once the whole text has been handed to the session. Empty data succeeds even
// without a connection, while anything else needs one. Failures after that point close the object,
// so the caller has to Connect again.
bool OpenSSL::Send(const std::string& data) {
    if (data.empty()) return true;
    if (m_ssl == nullptr) return false;
    size_t sent = 0;
    for (int attempt = 0; attempt < kMaxWrites; ++attempt) {
        const size_t left = data.size() - sent;
        const int rc = SSL_write(m_ssl, data.data() + sent, static_cast<int>(left));
        if (rc == static_cast<int>(left)) return true;
        if (rc > static_cast<int>(left)) {
            RDSK_LOG(kModule, LOG_ERROR, "Failed to send the data- larger data sent");
            Close();
            return false;
        }
        const int code = SSL_get_error(m_ssl, rc);
        // A write that comes back without progress on the blocking socket has
        // met the write time-out: the exchange ends.
        if (code == SSL_ERROR_NONE || (code == SSL_ERROR_SYSCALL && errno == 0)) {
            // A partial write moves the start forward: after 200 of 500 bytes the next round
            // offers the remaining 300.
            if (rc > 0) sent += static_cast<size_t>(rc);
            continue;
        }
        RDSK_LOG(kModule, LOG_ERROR, "Failed to send the data : " << code);
        Close();
        return false;
    }
    // All attempts were used up without finishing the request, so the half-sent exchange is
    // abandoned.
    Close();
    return false;
}

// True means that the stream ended, not that the answer is whole; IsCompleteOkAnswer compares the
// length. After a failure out may hold the part read so far.
bool OpenSSL::Receive(std::string& out) {
    out.clear();
    if (m_ssl == nullptr) return false;
    // One byte more than a read can fill, so the terminator also fits after a full 8192 bytes.
    std::vector<char> buffer(kReadBufferSize + 1);
    int counter = kMaxReads;
    // One deadline for the whole answer: each read waits at most what is
    // left of it, so a server dripping bytes cannot hold the exchange open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_answerTimeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Besides ending the exchange, this keeps the wait below above zero. A socket time-out of
        // zero would mean waiting without limit.
        if (left <= 0) {
            RDSK_LOG(kModule, LOG_ERROR, "The answer did not arrive in time");
            Close();
            return false;
        }
        // With the default limits, 45 s into the answer only 15 s are left, so the read waits 15 s
        // rather than 30.
        const long waitMs = std::min<long>(left, m_ioTimeoutMs);
        timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const int rc = SSL_read(m_ssl, buffer.data(), kReadBufferSize);
        // Tested before the result is looked at: Abort shuts the read side, which resembles an
        // ordinary end of stream and could otherwise pass a cut answer off as finished.
        if (m_aborted.load()) {
            RDSK_LOG(kModule, LOG_INFO, "Reading from server aborted");
            Close();
            return false;
        }
        if (rc > 0) {
            buffer[static_cast<size_t>(rc)] = '\0';
            out.append(buffer.data());
        } else {
            const int code = SSL_get_error(m_ssl, rc);
            // The server has ended the stream, which is the normal way out of the loop.
            if (code == SSL_ERROR_ZERO_RETURN) return true;
            if (code == SSL_ERROR_NONE) {
                // counted below, read again
            } else {
                // WANT_READ / WANT_WRITE come back from the blocking socket
                // only after its time-out: a failure, not a retry.
                if (std::chrono::steady_clock::now() >= deadline) {
                    RDSK_LOG(kModule, LOG_ERROR, "The answer did not arrive in time");
                    Close();
                    return false;
                }
                const unsigned long error = code == SSL_ERROR_SYSCALL ? ERR_get_error() : 0;
                // EAGAIN and EWOULDBLOCK mean that the socket time-out ran out, so they must not
                // be mistaken for the end of the answer.
                if (code == SSL_ERROR_SYSCALL && error == 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    return true;
                RDSK_LOG(kModule, LOG_ERROR, "ERR_get_error(). error : "
                                                 << (code == SSL_ERROR_SYSCALL ? static_cast<long>(error) : -1L));
                RDSK_LOG(kModule, LOG_ERROR, "Error on reading from server " << rc << " " << code);
                Close();
                return false;
            }
        }
        if (--counter == 0) {
            RDSK_LOG(kModule, LOG_ERROR, "Reach to max count to read from the server");
            Close();
            return false;
        }
    }
}
