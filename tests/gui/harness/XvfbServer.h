#pragma once

#include <sys/types.h>

#include <string>

// A virtual X server of the test program's own, started on a display number
// the server chooses itself (-displayfd), so that test programs running in
// parallel neither race for a number nor see each other's windows.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server (screen width x height, 24-bit) and answers its
    // display name (":N"); empty with `error` set when it cannot start.
    std::string Start(int width, int height, std::string& error);
    void Stop();

private:
    pid_t m_pid = -1;
};
