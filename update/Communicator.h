#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "support/thread/RDSKThread_STD.h"
#include "update/NetworkProtocol.h"

// Carries one message to the update server and brings back its answer, on a
// worker thread of its own: a verified TLS connection, an HTTP/1.0 POST of
// the message encrypted under the data key (Base64 of AES-256-ECB), the
// answer's body decoded and decrypted and handed to the callback.
class Communicator {
public:
    using ResultCallback = std::function<void(bool ok, std::string response)>;

    Communicator();
    virtual ~Communicator();
    Communicator(const Communicator&) = delete;
    Communicator& operator=(const Communicator&) = delete;

    // Every later exchange uses this transport; it is never deleted here.
    void SetNetworkProtocol(NetworkProtocol* transport);

    // Starts one exchange; true when it was started (and, with wait, ended).
    bool SendData(const std::string& request, const std::string& address, ResultCallback callback, bool wait);

    // Any thread: the exchange in flight ends at once as a failed one (its
    // callback still runs); the next SendData starts afresh.
    void Abort();

    // True when at least one of the two CA certificate files is authentic.
    bool CheckCertFile();

    std::string GetResponse() const { return m_response; }

    // The body of an answer: the text after its last line feed, or, when the
    // answer ends with one, its last line without the line's last character.
    // No line feed: the body stays as it was.
    static void SplitResponseLines(const std::string& answer, std::string& body);
    // True when the answer's status line is HTTP/1.x 200 and, when it gives a
    // Content-Length, the bytes after the blank line number exactly that many.
    static bool CheckResponseHead(const std::string& answer);
    // The bytes written on the connection for a request text.
    static std::string BuildRequest(const std::string& path, std::string request);

    void Threadfunc();
    bool RequestAndResponse();

private:
    std::string m_request;
    std::string m_response;
    std::string m_address;
    ResultCallback m_callback;
    NetworkProtocol* m_transport = nullptr;
    bool m_transportSupplied = false;
    std::atomic<bool> m_aborted{false};
    // Guards m_transport between the worker and Abort.
    std::mutex m_transportLock;
    std::unique_ptr<RDSKThread_STD> m_worker;
};
