#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "security/tcg/TCGUidTable.h"

// One TCG ComPacket (one Packet, one SubPacket of kind data) holding either
// one method call or the end-of-session token, and the buffer its answer is
// received into. The caller appends tokens, closes the packet with
// SetCommandHeader, and the device fills in ComID and session numbers just
// before sending.
//
// An append that cannot be carried out whole (a byte sequence of 2048 bytes
// or more, a UID index past the table, or anything that would pass the end
// of the command buffer) appends nothing and marks the command failed; a
// failed command must not be sent.
class TCGCommand {
public:
    static constexpr uint32_t kCommandBufferSize = 61440;
    // The host announces ComPackets of 4096 bytes in Properties, so an answer
    // of that size must fit.
    static constexpr uint32_t kResponseBufferSize = 4096;
    static constexpr uint32_t kHeaderSize = 56;
    static constexpr uint16_t kMaxByteSequence = 2047;

    // Token bytes the callers append with AddToken.
    static constexpr uint8_t kStartList = 0xF0;
    static constexpr uint8_t kEndList = 0xF1;
    static constexpr uint8_t kStartName = 0xF2;
    static constexpr uint8_t kEndName = 0xF3;
    static constexpr uint8_t kCall = 0xF8;
    static constexpr uint8_t kEndOfData = 0xF9;
    static constexpr uint8_t kEndOfSession = 0xFA;
    static constexpr uint8_t kStartTransaction = 0xFB;
    static constexpr uint8_t kEndTransaction = 0xFC;

    explicit TCGCommand(bool beginWithCall);
    ~TCGCommand();
    TCGCommand(const TCGCommand&) = delete;
    TCGCommand& operator=(const TCGCommand&) = delete;

    // Zero both buffers and start again (length 56, or 57 with the Call token).
    void Reset(bool beginWithCall);

    // Appenders; each returns false (and marks the command failed) when it
    // appended nothing because the value cannot be encoded or does not fit.
    bool AddToken(uint8_t token);
    bool AddUint(uint64_t value);
    // A length of 0 takes the data as a zero-terminated text. Absent data
    // appends nothing and is no failure.
    bool AddByteSequence(const void* data, uint16_t length);
    bool AddBytes(const std::vector<uint8_t>& bytes);
    bool AddUid(uint32_t objectIndex);
    bool AddHalfUid(uint32_t objectIndex);
    bool AddMethodUid(uint32_t methodIndex);
    bool AddStatusList();

    // Close the command: SubPacket length, padding, Packet and ComPacket lengths.
    void SetCommandHeader();
    // Session numbers (wire order) and ComID into the Packet and ComPacket headers.
    void SetSessionAndComId(const std::array<uint8_t, 4>& hostSessionNumber,
                            const std::array<uint8_t, 4>& tperSessionNumber, uint16_t comId);
    // The IF-SEND transfer length: the length rounded up to a multiple of 512.
    uint16_t GetTransferLength() const;

    uint8_t* GetCommandBuffer() { return m_command; }
    const uint8_t* GetCommandBuffer() const { return m_command; }
    uint8_t* GetResponseBuffer() { return m_response; }
    const uint8_t* GetResponseBuffer() const { return m_response; }
    uint32_t GetResponseBufferSize() const { return kResponseBufferSize; }
    uint32_t GetLength() const { return m_length; }
    // True when some append was refused: the command is incomplete.
    bool HasFailed() const { return m_failed; }

private:
    bool Append(const uint8_t* bytes, uint32_t count);
    void Fail();

    // The command may hold a password; both buffers are wiped on destruction.
    alignas(1024) uint8_t m_command[kCommandBufferSize];
    alignas(1024) uint8_t m_response[kResponseBufferSize];
    uint32_t m_length = kHeaderSize;
    bool m_failed = false;
};
