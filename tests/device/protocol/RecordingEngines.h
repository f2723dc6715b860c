#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "emulator/EmulatorTargets.h"

// A vendor security engine that keeps what it was sent and answers reads
// with a recognisable block: byte i is (commandId * 16 + i) mod 256.
class RecordingVendorEngine : public IVendorSecurityTarget {
public:
    struct Call {
        bool toDrive;
        uint32_t commandId;
        std::vector<uint8_t> block;
    };

    EngineResult BlockOut(uint32_t commandId, const std::vector<uint8_t>& block) override {
        calls.push_back({true, commandId, block});
        return Answer(commandId);
    }
    EngineResult BlockIn(uint32_t commandId, std::vector<uint8_t>& block) override {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(commandId * 16 + i);
        calls.push_back({false, commandId, block});
        return Answer(commandId);
    }

    // Must keep the same formula as BlockIn, because tests compare a read with it. For command 12,
    // byte 0 is 192 and byte 64 wraps to 0.
    static std::vector<uint8_t> Pattern(uint32_t commandId, size_t size) {
        std::vector<uint8_t> block(size);
        for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(commandId * 16 + i);
        return block;
    }

    std::vector<Call> calls;
    std::map<uint32_t, EngineResult> answers;  // Ok unless listed

private:
    EngineResult Answer(uint32_t commandId) const {
        auto it = answers.find(commandId);
        return it == answers.end() ? EngineResult::Ok : it->second;
    }
};

// A security protocol target (TCG, fingerprint sensor) that records IF-SEND
// and answers IF-RECV with a fixed reply.
class RecordingSecurityTarget : public ISecurityProtocolTarget {
public:
    struct Call {
        bool send;
        uint8_t protocol;
        uint16_t spSpecific;
        std::vector<uint8_t> data;
    };

    EngineResult IfSend(uint8_t protocol, uint16_t spSpecific,
                        const std::vector<uint8_t>& data) override {
        calls.push_back({true, protocol, spSpecific, data});
        return answer;
    }
    EngineResult IfRecv(uint8_t protocol, uint16_t spSpecific,
                        std::vector<uint8_t>& data) override {
        // Clearing first leaves zeros behind a short reply; a reply longer than the buffer is cut
        // to fit.
        std::fill(data.begin(), data.end(), 0);
        std::copy_n(reply.begin(), std::min(reply.size(), data.size()), data.begin());
        calls.push_back({false, protocol, spSpecific, data});
        return answer;
    }

    std::vector<Call> calls;
    std::vector<uint8_t> reply;
    EngineResult answer = EngineResult::Ok;
};
