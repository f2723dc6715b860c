#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The answer to the last TCG command of a device: a copy of its ComPacket,
// Packet and SubPacket headers and its payload cut into tokens, each token
// kept whole (header bytes and payload). Typed accessors read one token,
// addressed by its position, and return a TCG status (0 success, 63 FAIL).
//
// Every length the drive sends (SubPacket length, atom lengths) is taken in
// full and checked against the bytes actually received; an answer that does
// not hold together is refused as a whole.
class TCGResponse {
public:
    static constexpr uint32_t kHeaderSize = 56;
    static constexpr uint32_t kStatusOk = 0;
    static constexpr uint32_t kStatusFail = 63;

    // Token type codes of GetTokenType.
    static constexpr uint8_t kTypeByteSequence = 0xE0;
    static constexpr uint8_t kTypeSignedInteger = 0xE1;
    static constexpr uint8_t kTypeUnsignedInteger = 0xE2;
    // No token at that position.
    static constexpr uint8_t kTypeNone = 0x00;

    // Atom kinds of GetAtomKind.
    enum AtomKind : uint8_t { kTiny = 0, kShort = 1, kMedium = 2, kLong = 3, kControl = 4 };

    TCGResponse();
    TCGResponse(const uint8_t* buffer, size_t length);
    ~TCGResponse();
    TCGResponse(const TCGResponse&) = default;
    TCGResponse& operator=(const TCGResponse&) = default;

    // Replace the contents with this answer ('length' bytes were received).
    // False, with no tokens and a zeroed header, when there is no buffer or
    // the answer runs past the received bytes.
    bool Parse(const uint8_t* buffer, size_t length);

    size_t GetTokenCount() const { return m_tokens.size(); }
    uint8_t GetTokenType(size_t position) const;
    static uint8_t GetAtomKind(uint8_t firstByte);

    uint32_t GetUint(uint64_t& value, size_t position) const;
    uint32_t GetUint32(uint32_t& value, size_t position) const;
    uint32_t GetUint8(uint8_t& value, size_t position) const;
    // The payload of a non-tiny atom as text (empty for a tiny atom).
    std::string GetString(size_t position) const;
    // The payload of an atom, at most 'capacity' bytes, into 'out'; bytes past
    // the payload are left as they were.
    uint32_t GetBytes(uint8_t* out, size_t capacity, size_t position) const;

    // The whole token at a position, or null past the end.
    const std::vector<uint8_t>* GetToken(size_t position) const;

    // The 56 header bytes as received, and the three lengths read from them.
    const uint8_t* GetHeader() const { return m_header; }
    uint32_t GetComPacketLength() const;
    uint32_t GetPacketLength() const;
    uint32_t GetSubPacketLength() const;

private:
    void Clear();
    // Header size of an atom by its first byte: tiny 0, short 1, medium 2, long 4, control 0.
    static size_t AtomHeaderSize(uint8_t firstByte);

    uint8_t m_header[kHeaderSize];
    std::vector<std::vector<uint8_t>> m_tokens;
};
