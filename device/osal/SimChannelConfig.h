#pragma once

#include <cstdint>
#include <string>

// Where the application and the simulator program meet: the two fifos, the
// hand-shake semaphore and the waits of the channel. The defaults are the
// values both sides agree on; tests and a second simulator on the same
// machine name their own.
struct SimChannelConfig {
    // Written by the simulator, read by the application.
    std::string serverToClientFifo = "/tmp/rdsk_server_to_client_fifo";
    // Written by the application, read by the simulator.
    std::string clientToServerFifo = "/tmp/rdsk_client_to_server_fifo";
    // POSIX named semaphore of the connection hand-shake.
    std::string semaphoreName = "ClientConnection";
    // Pause before the hand-shake signal (whole seconds count).
    uint32_t notifyDelayMs = 1000;
    // How long opening the fifos may wait for a simulator that holds them.
    uint32_t openTimeoutMs = 3000;
    // How long one message of an exchange may take to arrive, beyond the
    // drive command's own time-out for the answer of a SCSI command.
    uint32_t replyTimeoutMs = 10000;
};
