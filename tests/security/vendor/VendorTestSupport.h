#pragma once

// Fixtures of the vendor security set tests: a drive protocol that hands the
// blocks straight to the emulator's vendor security engine and records every
// call (for the layouts), an S-Area image builder, and OpenSSL as the
// independent oracle of the hashed and RSA-protected passwords.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "device/protocol/ProtocolRequest.h"
#include "tests/common/CapturingLogger.h"
#include "emulator/VendorSecurityEngine.h"

// The status a drive protocol reports for a refused block: a check condition.
constexpr int kCheckCondition = 2;

class EngineProtocol : public IRDSKProtocolInterface {
public:
    struct Call {
        uint64_t handle;
        uint32_t commandId;
        uint32_t size;
        std::vector<uint8_t> bytes;  // the block as sent or received
        ProtocolRequest request;     // identifier 20 only
    };

    explicit EngineProtocol(VendorSecurityEngine& engine) : m_engine(engine) {}

    OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId, void* buffer, uint32_t size,
                                  uint64_t) override {
        Call call{handle, commandId, size, {}, {}};
        if (commandId == 20) {
            if (buffer != nullptr && size >= sizeof(ProtocolRequest))
                std::memcpy(&call.request, buffer, sizeof(ProtocolRequest));
            m_calls.push_back(call);
            return static_cast<OSALStatus>(m_enableStatus);
        }
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        EngineResult result;
        if (IsDataIn(commandId)) {
            std::vector<uint8_t> block(size);
            result = m_engine.BlockIn(commandId, block);
            if (result == EngineResult::Ok) std::memcpy(bytes, block.data(), size);
            call.bytes = block;
        } else {
            std::vector<uint8_t> block(bytes, bytes + size);
            result = m_engine.BlockOut(commandId, block);
            call.bytes = block;
        }
        m_calls.push_back(call);
        if (result == EngineResult::Ok) return static_cast<OSALStatus>(0);
        return static_cast<OSALStatus>(result == EngineResult::Refused ? kCheckCondition : 5);
    }
    OSALStatus SecurityCommand(uint64_t, bool, uint8_t, uint16_t, void*, uint32_t) override {
        return static_cast<OSALStatus>(5);
    }
    OSALStatus GetDeviceInfo(uint64_t, ProtocolRequest*, uint32_t) override {
        return static_cast<OSALStatus>(5);
    }
    OSALStatus IdentifyDevice(uint64_t, void*, uint32_t) override {
        return static_cast<OSALStatus>(5);
    }

    static bool IsDataIn(uint32_t id) {
        return id == 0 || id == 1 || id == 2 || id == 12 || id == 13 || id == 14;
    }

    const std::vector<Call>& Calls() const { return m_calls; }
    void Clear() { m_calls.clear(); }
    // The identifiers of every call, in order.
    std::vector<uint32_t> Ids() const {
        std::vector<uint32_t> ids;
        for (const Call& call : m_calls) ids.push_back(call.commandId);
        return ids;
    }
    // The last block sent with this identifier (empty when none).
    std::vector<uint8_t> LastOut(uint32_t id) const {
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
            if (it->commandId == id) return it->bytes;
        return {};
    }
    void SetEnableStatus(int status) { m_enableStatus = status; }

private:
    VendorSecurityEngine& m_engine;
    std::vector<Call> m_calls;
    int m_enableStatus = 0;
};

// --- byte helpers ---------------------------------------------------------------

inline std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& block, size_t from, size_t to) {
    return std::vector<uint8_t>(block.begin() + from, block.begin() + to);
}

// A field of 'width' bytes holding the text's first bytes, zero behind them.
inline std::vector<uint8_t> Field(const std::string& text, size_t width) {
    std::vector<uint8_t> field(width, 0);
    std::memcpy(field.data(), text.data(), std::min(text.size(), width));
    return field;
}

// True when every byte outside the listed [from, to) ranges is zero.
inline bool ZeroOutside(const std::vector<uint8_t>& block,
                        std::vector<std::pair<size_t, size_t>> ranges) {
    for (size_t i = 0; i < block.size(); ++i) {
        bool inside = false;
        for (const auto& range : ranges) inside = inside || (i >= range.first && i < range.second);
        if (!inside && block[i] != 0) return false;
    }
    return true;
}

inline std::string SecretOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// SHA256(SHA256(pw32 || salt) || challenge), computed by OpenSSL.
inline std::vector<uint8_t> OracleDigest(const std::string& password, const uint8_t* salt16,
                                         const uint8_t* challenge32) {
    std::vector<uint8_t> inner = Field(password, 32);
    inner.insert(inner.end(), salt16, salt16 + 16);
    uint8_t outer[64];
    SHA256(inner.data(), inner.size(), outer);
    std::memcpy(outer + 32, challenge32, 32);
    std::vector<uint8_t> digest(32);
    SHA256(outer, sizeof outer, digest.data());
    return digest;
}

// An S-Area image file: 'length' image bytes (a pattern), then the 8-byte
// version and the 258-byte info block framed by 'first' ... 'last'.
inline std::string MakeSAreaImage(size_t length, const std::string& version, char first = 'S',
                                  char last = 'S') {
    std::string image(length, '\0');
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    image += version.substr(0, 8);
    std::string info(258, 'i');
    info.front() = first;
    info.back() = last;
    return image + info;
}

// A set of version 1.1 on a fresh emulated drive of the given flavour.
template <typename Set, VendorSecurityEngine::Flavour kFlavour>
class Ver11Fixture : public ::testing::Test {
protected:
    Ver11Fixture() : m_engine(kFlavour), m_protocol(m_engine), m_set(&m_protocol, 7) {}

    bool Logged(const std::string& text, const std::string& function, unsigned level) {
        return m_log->HasLine(text, "RDSKLIBv11", level, function);
    }

    // The salt and key page as the drive answers it now.
    std::vector<uint8_t> Page() {
        std::vector<uint8_t> page(512);
        EXPECT_EQ(m_engine.BlockIn(12, page), EngineResult::Ok);
        m_engine.ClearTrace();
        return page;
    }

    VendorSecurityEngine m_engine;
    EngineProtocol m_protocol;
    Set m_set;
    ScopedCapturingLogger m_log;
};
