/*
 * Encodes one command as a token stream behind a 56-byte header whose length fields are filled in
 * last. The typed appenders turn a value into an atom and pass it to Append, which copies it and
 * advances m_length, the write position they share. A refused append sets m_failed, which stays
 * set until Reset even if later appends succeed. Append the tokens first, then call
 * SetCommandHeader, and write session numbers and ComID before sending.
 */
#include "security/tcg/TCGCommand.h"

#include <cstring>

#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

// Header lengths go out most significant byte first whatever the host's byte order: 28 is stored
// as 00 00 00 1C.
void WriteBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

}  // namespace

TCGCommand::TCGCommand(bool beginWithCall) { Reset(beginWithCall); }

TCGCommand::~TCGCommand() {
    SecureWipe(m_command, sizeof(m_command));
    SecureWipe(m_response, sizeof(m_response));
}

void TCGCommand::Reset(bool beginWithCall) {
    std::memset(m_command, 0, sizeof(m_command));
    std::memset(m_response, 0, sizeof(m_response));
    m_length = kHeaderSize;
    m_failed = false;
    if (beginWithCall) m_command[m_length++] = kCall;
}

void TCGCommand::Fail() { m_failed = true; }

bool TCGCommand::Append(const uint8_t* bytes, uint32_t count) {
    // m_length never passes kCommandBufferSize, so the subtraction cannot wrap, whereas m_length +
    // count could. At 61438, two bytes still fit and three are refused.
    if (count > kCommandBufferSize - m_length) {
        RDSK_DEVLOG("Command", LOG_ERROR,
                    "command buffer is full: " << m_length << " + " << count << " bytes");
        Fail();
        return false;
    }
    if (count != 0) std::memcpy(m_command + m_length, bytes, count);
    m_length += count;
    return true;
}

bool TCGCommand::AddToken(uint8_t token) { return Append(&token, 1); }

bool TCGCommand::AddUint(uint64_t value) {
    // 0..63: tiny atom, the value itself.
    if (value <= 0x3F) return AddToken(static_cast<uint8_t>(value));
    // Otherwise a short atom: 0x80 + n, then n value bytes, most significant
    // first, n the smallest of 1, 2, 4, 8 that holds the value.
    uint32_t n = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
    // 300 is 0x012C, so n is 2 and the atom is 82 01 2C; 65536 takes n = 4 and becomes 84 00 01 00
    // 00.
    uint8_t atom[9];
    atom[0] = static_cast<uint8_t>(0x80 + n);
    for (uint32_t i = 0; i < n; ++i)
        atom[1 + i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    return Append(atom, 1 + n);
}

bool TCGCommand::AddByteSequence(const void* data, uint16_t length) {
    if (data == nullptr) return true;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t count = length;
    // The search stops one byte past the limit: 2047 is a text that still fits, 2048 means too
    // long. An empty text gives 0 and is sent as the lone header A0.
    if (count == 0) count = strnlen(static_cast<const char*>(data), kMaxByteSequence + 1);
    if (count > kMaxByteSequence) {
        RDSK_DEVLOG("Command", LOG_ERROR, "too long byte seq");
        Fail();
        return false;
    }
    // 0-15 bytes: short atom 0xA0 + length; 16-2047 bytes: medium atom
    // 0xD0 + (length >> 8), length & 0xFF.
    uint8_t header[2];
    uint32_t headerSize;
    if (count <= 15) {
        header[0] = static_cast<uint8_t>(0xA0 + count);
        headerSize = 1;
    } else {
        // 300 bytes give the header D1 2C: 0xD0 + 1, then 0x2C. The limit of 2047 keeps the high
        // part within 7.
        header[0] = static_cast<uint8_t>(0xD0 + (count >> 8));
        header[1] = static_cast<uint8_t>(count & 0xFF);
        headerSize = 2;
    }
    // Header and bytes go in together or not at all.
    if (headerSize + count > kCommandBufferSize - m_length) {
        RDSK_DEVLOG("Command", LOG_ERROR,
                    "command buffer is full: " << m_length << " + " << headerSize + count
                                               << " bytes");
        Fail();
        return false;
    }
    // Both results can be ignored because the check above covered the two parts together.
    Append(header, headerSize);
    Append(bytes, static_cast<uint32_t>(count));
    return true;
}

bool TCGCommand::AddBytes(const std::vector<uint8_t>& bytes) {
    // The size is compared before it is narrowed to 32 bits, so a huge vector is refused rather
    // than cut.
    if (bytes.size() > kCommandBufferSize - m_length) {
        RDSK_DEVLOG("Command", LOG_ERROR,
                    "command buffer is full: " << m_length << " + " << bytes.size() << " bytes");
        Fail();
        return false;
    }
    return Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool TCGCommand::AddUid(uint32_t objectIndex) {
    const uint8_t* uid = TCGUidTable::ObjectUid(objectIndex);
    if (uid == nullptr) {
        RDSK_DEVLOG("Command", LOG_ERROR, "no such object: " << objectIndex);
        Fail();
        return false;
    }
    uint8_t atom[1 + TCGUidTable::kUidSize] = {0xA8};
    std::memcpy(atom + 1, uid, TCGUidTable::kUidSize);
    return Append(atom, sizeof(atom));
}

bool TCGCommand::AddHalfUid(uint32_t objectIndex) {
    const uint8_t* uid = TCGUidTable::ObjectUid(objectIndex);
    if (uid == nullptr) {
        RDSK_DEVLOG("Command", LOG_ERROR, "no such object: " << objectIndex);
        Fail();
        return false;
    }
    // Only the first four UID bytes are sent, hence a header of 0xA0 + 4.
    uint8_t atom[5] = {0xA4};
    std::memcpy(atom + 1, uid, 4);
    return Append(atom, sizeof(atom));
}

bool TCGCommand::AddMethodUid(uint32_t methodIndex) {
    const uint8_t* uid = TCGUidTable::MethodUid(methodIndex);
    if (uid == nullptr) {
        RDSK_DEVLOG("Command", LOG_ERROR, "no such method: " << methodIndex);
        Fail();
        return false;
    }
    uint8_t atom[1 + TCGUidTable::kUidSize] = {0xA8};
    std::memcpy(atom + 1, uid, TCGUidTable::kUidSize);
    return Append(atom, sizeof(atom));
}

bool TCGCommand::AddStatusList() {
    // Expected method status: F0 00 00 00 F1.
    static const uint8_t kStatusList[5] = {kStartList, 0x00, 0x00, 0x00, kEndList};
    return Append(kStatusList, sizeof(kStatusList));
}

// Call this once per packet, as a second call would count the padding as token bytes. With 14
// token bytes m_length is 70 and the SubPacket length 14; padding brings m_length to 72, and the
// Packet and ComPacket lengths become 28 and 52.
void TCGCommand::SetCommandHeader() {
    // bytes 52-55: SubPacket length, the token bytes without padding
    WriteBigEndian32(m_command + 52, m_length - kHeaderSize);
    // The total length is padded with zero bytes to a multiple of 4.
    while (m_length % 4 != 0 && m_length < kCommandBufferSize) m_command[m_length++] = 0;
    if (m_length > kCommandBufferSize)
        RDSK_DEVLOG("Command", LOG_ERROR, "command buffer is invalid");
    // bytes 40-43: Packet length (after the Packet header)
    WriteBigEndian32(m_command + 40, m_length - 44);
    // bytes 16-19: ComPacket length (after the ComPacket header)
    WriteBigEndian32(m_command + 16, m_length - 20);
}

// Touches fixed header fields and no length, so it can run after SetCommandHeader and be repeated
// with other numbers.
void TCGCommand::SetSessionAndComId(const std::array<uint8_t, 4>& hostSessionNumber,
                                    const std::array<uint8_t, 4>& tperSessionNumber,
                                    uint16_t comId) {
    // bytes 4-5: ComID, bytes 6-7: ComID extension (0)
    m_command[4] = static_cast<uint8_t>(comId >> 8);
    m_command[5] = static_cast<uint8_t>(comId);
    m_command[6] = 0;
    m_command[7] = 0;
    // bytes 20-23: TPer session number, bytes 24-27: host session number
    std::memcpy(m_command + 20, tperSessionNumber.data(), 4);
    std::memcpy(m_command + 24, hostSessionNumber.data(), 4);
}

uint16_t TCGCommand::GetTransferLength() const {
    // A length of 72 gives 512. The full buffer of 61440 bytes is already a multiple of 512, so
    // the result fits 16 bits.
    uint32_t rounded = (m_length + 511) / 512 * 512;
    return static_cast<uint16_t>(rounded);
}
