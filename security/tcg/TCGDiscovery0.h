#pragma once

#include <cstddef>
#include <cstdint>

// The walk over a level-0 discovery answer: the Locking feature's state bits
// and the Opal SSC V2.00 feature's base ComID. Only whole descriptors inside
// both the stated parameter data and the received bytes are read.
class TCGDiscovery0 {
public:
    static constexpr uint16_t kFeatureLocking = 0x0002;
    static constexpr uint16_t kFeatureOpal2 = 0x0203;
    static constexpr size_t kHeaderSize = 48;

    // What the walk found; a feature that is absent leaves its fields as they were.
    struct State {
        uint8_t lockingEnabled = 0;
        uint8_t mbrEnabled = 0;
        uint8_t mbrDone = 0;
        bool lockingFeatureSeen = false;
        bool opal2 = false;
        uint16_t baseComId = 0;
    };

    // Walk 'length' received bytes into 'state'; false when not even the
    // 4-byte length field was received.
    static bool Walk(const uint8_t* buffer, size_t length, State& state);
};
