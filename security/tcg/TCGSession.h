#pragma once

#include <array>
#include <cstdint>

// The session numbers of an open TCG session, each kept in the byte order in
// which it goes on the wire (big-endian), so that they are copied into the
// Packet header unchanged. All zero for the Session Manager calls.
struct TCGSession {
    std::array<uint8_t, 4> tperSessionNumber{};
    std::array<uint8_t, 4> hostSessionNumber{};
};
