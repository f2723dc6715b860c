/*
 * Runs one encrypted request and answer exchange at a time on a worker thread. SendData stores the
 * request, address and callback and starts the worker; Threadfunc then picks the transport, runs
 * RequestAndResponse and passes the outcome to the callback. The stored fields have no lock, so
 * they are written only after the worker is seen not to be running. The transport pointer does
 * have one, because Abort may use it from another thread in the middle of an exchange.
 */
#include "update/Communicator.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "settings/UpdateSettings.h"
#include "support/crypto/DataKey.h"
#include "support/logging/LogMacros.h"
#include "support/text/StringUtils.h"
#include "update/OpenSSL.h"
#include "update/ResponseParsing.h"
#include "update/UpdatePaths.h"

namespace {

constexpr char kModule[] = "Communicator";

// The Base64 SHA-256 of a file's bytes; empty when it cannot be read.
std::string FileDigest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. An empty file that can be read still yields a digest, so an empty result means
    // only that the open failed.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> digest;
    Sha256OfBuffer(bytes, digest);
    return Base64Encode(digest);
}

bool ComodoFileMatches() {
    const std::string digest = FileDigest(GetUpdatePathProvider()->ComodoCACertFile());
    return !digest.empty() &&
           (digest == UpdateSettings::kComodoCaSha256First || digest == UpdateSettings::kComodoCaSha256Second);
}

bool RootFileMatches() {
    const std::string digest = FileDigest(GetUpdatePathProvider()->RootCACertFile());
    return !digest.empty() && digest == UpdateSettings::kRootCaSha256;
}

}  // namespace

Communicator::Communicator() : m_worker(std::make_unique<RDSKThread_STD>([this] { Threadfunc(); })) {}

Communicator::~Communicator() { m_worker.reset(); }

// Supplying a null pointer also counts as supplied: Threadfunc then creates no OpenSSL of its own
// and the exchange fails.
void Communicator::SetNetworkProtocol(NetworkProtocol* transport) {
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_transport = transport;
    m_transportSupplied = true;
}

void Communicator::Abort() {
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_aborted.store(true);
    // While no exchange runs, only the flag is set, and the next SendData clears it. The transport
    // is left alone then because an aborted OpenSSL object refuses later connects.
    if (m_transport != nullptr && m_worker && m_worker->IsRunning()) m_transport->Abort();
}

bool Communicator::SendData(const std::string& request, const std::string& address, ResultCallback callback,
                            bool wait) {
    if (!m_worker) {
        RDSK_LOG(kModule, LOG_ERROR, "No thread to send data");
        return false;
    }
    if (m_worker->IsRunning()) {
        RDSK_LOG(kModule, LOG_INFO, "Sending data is in progress");
        return false;
    }
    m_aborted.store(false);
    m_request = request;
    m_address = address;
    m_callback = std::move(callback);
    if (!m_worker->Run()) return false;
    // Waits for the end of the run without raising the stop flag; returns
    // at once when the run has already ended.
    if (wait) m_worker->Stop(0, false);
    return true;
}

bool Communicator::CheckCertFile() {
    const bool comodo = ComodoFileMatches();
    // This is logged even when the root file matches and the result is still true.
    if (!comodo) RDSK_LOG(kModule, LOG_ERROR, "ComodoCA.crt file hash value is not matched");
    return comodo || RootFileMatches();
}

void Communicator::Threadfunc() {
    std::unique_ptr<OpenSSL> own;
    {
        std::lock_guard<std::mutex> guard(m_transportLock);
        if (!m_transportSupplied) {
            own = std::make_unique<OpenSSL>();
            m_transport = own.get();
        }
        // An abort that came before the transport existed still holds.
        if (m_aborted.load() && m_transport != nullptr) m_transport->Abort();
    }
    bool ok = RequestAndResponse();
    if (m_aborted.load()) {
        RDSK_LOG(kModule, LOG_INFO, "Server exchange aborted");
        ok = false;
    }
    if (!ok) RDSK_LOG(kModule, LOG_INFO, "Server Connection Fail");
    // The callback runs on the worker thread with m_transportLock released, so it can call Abort
    // without deadlock.
    if (m_callback) m_callback(ok, m_response);
    std::lock_guard<std::mutex> guard(m_transportLock);
    // The pointer is cleared under the lock before own is destroyed at the end of the function, so
    // Abort cannot reach a deleted transport.
    if (!m_transportSupplied) m_transport = nullptr;
}

std::string Communicator::BuildRequest(const std::string& path, std::string request) {
    // Content-Length must count the encrypted text, not the request, so the body is built first.
    // An empty request is sent unencrypted with length 0.
    const std::string body = request.empty() ? std::string() : EncryptString(request);
    return "POST " + path + " HTTP/1.0\r\n" + "Content-Type: application/x-www-form-urlencoded\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + "User-Agent: HTTPTool/1.0\r\n" + "\r\n" + body;
}

bool Communicator::CheckResponseHead(const std::string& answer) { return IsCompleteOkAnswer(answer); }

bool Communicator::RequestAndResponse() {
    if (m_transport == nullptr) return false;
    const size_t scheme = m_address.find("://");
    if (scheme == std::string::npos) return false;
    const std::string rest = m_address.substr(scheme + 3);
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string host = rest.substr(0, slash);
    const std::string path = rest.substr(slash);
    std::shared_ptr<UpdatePathProvider> paths = GetUpdatePathProvider();
    // Each CA file is hashed before it is handed to Connect, so a changed file is not used as a
    // trust anchor. The root file is tried both when the first file does not match and when
    // connecting with it fails.
    bool connected = ComodoFileMatches() && m_transport->Connect(host, 443, paths->ComodoCACertFile());
    if (!connected) connected = RootFileMatches() && m_transport->Connect(host, 443, paths->RootCACertFile());
    if (!connected) {
        RDSK_LOG(kModule, LOG_ERROR, "SSL Connection Error, policy check Fail");
        return false;
    }
    if (!m_transport->Send(BuildRequest(path, m_request))) {
        m_transport->Close();
        return false;
    }
    std::string answer;
    const bool received = m_transport->Receive(answer);
    m_transport->Close();
    if (!received) return false;
    if (!CheckResponseHead(answer)) {
        RDSK_LOG(kModule, LOG_ERROR, "Unexpected answer from the update server");
        return false;
    }
    std::string body;
    SplitResponseLines(answer, body);
    // Whole Base64 comes in groups of four: a body cut inside its last group
    // (its "=" fill, say) would still decode to the whole answer.
    if (body.size() % 4 != 0) {
        RDSK_LOG(kModule, LOG_ERROR, "Unexpected answer from the update server");
        return false;
    }
    // An empty body passes the length check, since 0 % 4 is 0, and gives an empty response without
    // decryption.
    m_response = body.empty() ? std::string() : DecryptString(body);
    return true;
}

void Communicator::SplitResponseLines(const std::string& answer, std::string& body) {
    SplitAnswerBody(answer, body);
}
