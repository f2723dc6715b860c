#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "update/NetworkProtocol.h"

// The TLS 1.2 client of the update service. One object carries one exchange
// at a time: Connect (TCP, handshake against one CA file, exact common-name
// or subjectAltName check, revocation check against the CRLs the server
// certificate names), Send, Receive until the server ends the connection,
// Close. Every failing operation closes the object; a closed object may
// Connect again.
class OpenSSL : public NetworkProtocol {
public:
    // Default time-outs: connecting 15 s, each socket read or write 30 s,
    // the whole answer 60 s however it is dripped.
    static constexpr int kDefaultConnectTimeoutMs = 15000;
    static constexpr int kDefaultIoTimeoutMs = 30000;
    static constexpr int kDefaultAnswerTimeoutMs = 60000;
    // A revocation list larger than this is refused (real ones are a few MiB).
    static constexpr uint64_t kMaxCrlBytes = 32ull * 1024 * 1024;

    OpenSSL();
    ~OpenSSL() override;
    OpenSSL(const OpenSSL&) = delete;
    OpenSSL& operator=(const OpenSSL&) = delete;

    void Close() override;
    bool Connect(const std::string& host, uint16_t port, const std::string& caFile) override;
    bool Send(const std::string& data) override;
    bool Receive(std::string& out) override;
    // Any thread: ends a connect, handshake, revocation download or read in
    // flight, and every later one, with a failure.
    void Abort() override;

    // Shorter time-outs for tests; values in milliseconds, above 0 (0 keeps one).
    void SetTimeouts(int connectMs, int ioMs, int answerMs = 0);
    // The CRL cache folder; by default CrlCacheFolder() of UpdatePaths.h.
    void SetCrlFolder(const std::string& folder) { m_crlFolder = folder; }

    bool OpenSSL_Verify_Certificate(const std::string& host);
    bool CheckRevocation();
    static std::vector<std::string> CollectCrlUrls(X509* certificate);
    bool CheckCrlValidation(const std::string& uri, const std::string& fileName);
    X509_CRL* GetCrlObj(const std::string& fileName);
    bool IsRevoked(const std::string& fileName);
    static time_t ConvertTime(const ASN1_TIME* time);
    // The cache file of a distribution point: the hex SHA-256 of its URI.
    std::string CrlCacheFile(const std::string& uri) const;

private:
    bool ConnectSocket(const std::string& host);
    bool IsTimeout() const;
    void CloseSocket();

    uint16_t m_defaultPort = 443;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    X509* m_peer = nullptr;
    uint16_t m_port = 443;
    int m_socket = -1;
    int m_socketType = -1;
    char* m_subject = nullptr;
    int m_connectTimeoutMs = kDefaultConnectTimeoutMs;
    int m_ioTimeoutMs = kDefaultIoTimeoutMs;
    int m_answerTimeoutMs = kDefaultAnswerTimeoutMs;
    std::string m_crlFolder;
    std::atomic<bool> m_aborted{false};
    // Guards the socket number against Abort's shutdown while it is closed.
    std::mutex m_socketLock;
};
