#pragma once

#include <cstdint>
#include <string>

// The transport of one update-server exchange: connect and verify, write one
// request, read the answer until the server ends the connection, close.
class NetworkProtocol {
public:
    virtual ~NetworkProtocol() = default;
    virtual void Close() = 0;
    virtual bool Connect(const std::string& host, uint16_t port, const std::string& caFile) = 0;
    virtual bool Send(const std::string& data) = 0;
    virtual bool Receive(std::string& out) = 0;
    // Called from another thread: the exchange in flight ends with a failure.
    virtual void Abort() {}
};
