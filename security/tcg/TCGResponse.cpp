/*
 * Turns the bytes of a received answer into a header copy and a list of tokens, which are then
 * read by position. Parse drops the previous answer, checks the stated payload length against the
 * bytes received, and cuts the payload by the first byte of each token. The typed getters look a
 * token up through GetToken and use the same first byte to tell the value from its length prefix.
 * Header and tokens are filled together and cleared together, so a rejected answer leaves neither
 * behind.
 */
#include "security/tcg/TCGResponse.h"

#include <cstring>

#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

// Reads four bytes, most significant first, so 00 00 01 2C gives 300. The caller guarantees that
// four bytes are there.
uint32_t ReadBigEndian32(const uint8_t* at) {
    // Widened before the shift, because a byte promotes to int and a top byte of 0x80 or more
    // would be shifted into its sign bit.
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | static_cast<uint32_t>(at[3]);
}

const uint8_t kEmptyToken = 0xFF;

}  // namespace

TCGResponse::TCGResponse() { Clear(); }

// The result of Parse is not kept here; after a rejected answer the object simply holds no tokens.
TCGResponse::TCGResponse(const uint8_t* buffer, size_t length) {
    Clear();
    Parse(buffer, length);
}

TCGResponse::~TCGResponse() { Clear(); }

void TCGResponse::Clear() {
    // With the header zeroed, the three length getters return 0 until the next successful Parse.
    std::memset(m_header, 0, sizeof(m_header));
    // Tokens may carry the MSID or DataStore bytes: wiped before they are freed.
    for (std::vector<uint8_t>& token : m_tokens) SecureWipe(token);
    m_tokens.clear();
}

// Returns false with nothing stored on a null buffer, a short answer or a length that does not
// fit. A payload length of 0 is accepted and gives an empty token list.
bool TCGResponse::Parse(const uint8_t* buffer, size_t length) {
    Clear();
    if (buffer == nullptr) return false;
    if (length < kHeaderSize) {
        RDSK_DEVLOG("TCGResponse", LOG_ERROR,
                    "answer is shorter than its headers: " << length << " bytes");
        return false;
    }
    std::memcpy(m_header, buffer, kHeaderSize);

    // bytes 52-55: SubPacket length, the token bytes that follow the headers
    const size_t payloadSize = ReadBigEndian32(m_header + 52);
    // The subtraction cannot wrap, since shorter answers were turned away above. Bytes received
    // beyond the stated payload are ignored.
    if (payloadSize > length - kHeaderSize) {
        RDSK_DEVLOG("TCGResponse", LOG_ERROR,
                    "SubPacket length " << payloadSize << " exceeds the "
                                        << length - kHeaderSize << " bytes received");
        Clear();
        return false;
    }

    const uint8_t* payload = buffer + kHeaderSize;
    size_t position = 0;
    while (position < payloadSize) {
        const uint8_t first = payload[position];
        const size_t available = payloadSize - position;
        // Token length by its first byte:
        //   00-7F tiny atom, 1 byte
        //   80-BF short atom, 1 + (b & 0x0F)
        //   C0-DF medium atom, 2 + ((b & 0x07) << 8 | next byte)
        //   E0-EF long atom, 4 + the next three bytes (big-endian)
        //   F0-FF control token, 1 byte
        size_t tokenSize = 1;
        // For example, 0xA4 makes a token of 1 + 4 = 5 bytes, and 0xD0 0x20 one of 2 + 32 = 34.
        if (first >= 0x80 && first <= 0xBF) {
            tokenSize = 1 + (first & 0x0F);
        } else if (first >= 0xC0 && first <= 0xDF) {
            // When the length byte itself is cut off, the size is set to the bare prefix, which
            // exceeds what is left and fails the check below without reading past the payload. The
            // long atom does the same with 4.
            if (available < 2) tokenSize = 2;
            else tokenSize = 2 + ((static_cast<size_t>(first & 0x07) << 8) | payload[position + 1]);
        } else if (first >= 0xE0 && first <= 0xEF) {
            if (available < 4) {
                tokenSize = 4;
            } else {
                tokenSize = 4 + ((static_cast<size_t>(payload[position + 1]) << 16) |
                                 (static_cast<size_t>(payload[position + 2]) << 8) |
                                 payload[position + 3]);
            }
        }
        if (tokenSize > available) {
            RDSK_DEVLOG("TCGResponse", LOG_ERROR,
                        "token at " << position << " of " << tokenSize
                                    << " bytes runs past the SubPacket of " << payloadSize
                                    << " bytes");
            // Tokens already collected are dropped too, so no caller sees half an answer.
            Clear();
            return false;
        }
        // Empty tokens are skipped and take up no position, so positions count only the stored
        // tokens. Each one is copied with its prefix and holds at least its first byte, which is
        // why the getters read index 0 unchecked.
        if (!(tokenSize == 1 && first == kEmptyToken))
            m_tokens.emplace_back(payload + position, payload + position + tokenSize);
        position += tokenSize;
    }
    return true;
}

// The limits are tested in ascending order, so each test needs only its upper bound.
uint8_t TCGResponse::GetAtomKind(uint8_t firstByte) {
    if (firstByte < 0x80) return kTiny;
    if (firstByte < 0xC0) return kShort;
    if (firstByte < 0xE0) return kMedium;
    if (firstByte < 0xF0) return kLong;
    return kControl;
}

// Must agree with the prefix sizes Parse uses. Tiny atoms and control tokens have no prefix and
// give 0.
size_t TCGResponse::AtomHeaderSize(uint8_t firstByte) {
    switch (GetAtomKind(firstByte)) {
        case kShort:
            return 1;
        case kMedium:
            return 2;
        case kLong:
            return 4;
        default:
            return 0;
    }
}

// The pointer refers into the token list and is invalid after the next Clear or Parse.
const std::vector<uint8_t>* TCGResponse::GetToken(size_t position) const {
    return position < m_tokens.size() ? &m_tokens[position] : nullptr;
}

// The bits that mark byte sequence and sign sit in different places for each atom kind: 0xA4 has
// 0x20 set and is a byte sequence, 0x82 has neither bit and is unsigned. A control token is
// returned as its own byte.
uint8_t TCGResponse::GetTokenType(size_t position) const {
    const std::vector<uint8_t>* token = GetToken(position);
    if (token == nullptr) return kTypeNone;
    const uint8_t b = (*token)[0];
    switch (GetAtomKind(b)) {
        case kTiny:
            return (b & 0x40) ? kTypeSignedInteger : kTypeUnsignedInteger;
        case kShort:
            return (b & 0x20)   ? kTypeByteSequence
                   : (b & 0x10) ? kTypeSignedInteger
                                : kTypeUnsignedInteger;
        case kMedium:
            return (b & 0x10)   ? kTypeByteSequence
                   : (b & 0x08) ? kTypeSignedInteger
                                : kTypeUnsignedInteger;
        case kLong:
            return (b & 0x02)   ? kTypeByteSequence
                   : (b & 0x01) ? kTypeSignedInteger
                                : kTypeUnsignedInteger;
        default:
            return b;
    }
}

// Reads tiny and short atoms; medium and long ones fail. Failure sets the value to all ones, which
// eight payload bytes can also produce, so only the status tells them apart.
uint32_t TCGResponse::GetUint(uint64_t& value, size_t position) const {
    const std::vector<uint8_t>* token = GetToken(position);
    if (token == nullptr) {
        value = ~0ull;
        RDSK_DEVLOG("TCGResponse", LOG_ERROR,
                    "no token at " << position << " of " << m_tokens.size());
        return kStatusFail;
    }
    const uint8_t b = (*token)[0];
    const uint8_t kind = GetAtomKind(b);
    if (kind == kTiny) {
        if (b & 0x40) {
            value = ~0ull;
            RDSK_DEVLOG("TCGResponse", LOG_ERROR, "Failed to get tiny atom");
            return kStatusFail;
        }
        value = b & 0x3F;
        return kStatusOk;
    }
    if (kind == kShort) {
        // Only signed atoms are refused, so a short byte sequence is also read as a big-endian
        // number.
        if (GetTokenType(position) == kTypeSignedInteger) {
            value = ~0ull;
            RDSK_DEVLOG("TCGResponse", LOG_ERROR, "Failed to get short atom");
            return kStatusFail;
        }
        // More than 8 payload bytes do not make a 64-bit value.
        if (token->size() > 9) {
            value = ~0ull;
            RDSK_DEVLOG("TCGResponse", LOG_ERROR, "size is wrong");
            return kStatusFail;
        }
        uint64_t result = 0;
        // For 82 01 F4 the loop gives 1, then 256 + 244 = 500. A bare 0x80 has no payload and
        // gives 0.
        for (size_t i = 1; i < token->size(); ++i) result = (result << 8) | (*token)[i];
        value = result;
        return kStatusOk;
    }
    value = ~0ull;
    RDSK_DEVLOG("TCGResponse", LOG_ERROR, "Failed to get uint64");
    return kStatusFail;
}

uint32_t TCGResponse::GetUint32(uint32_t& value, size_t position) const {
    uint64_t full = 0;
    uint32_t status = GetUint(full, position);
    value = static_cast<uint32_t>(full);
    if (full > 0xFFFFFFFFull) RDSK_DEVLOG("TCGResponse", LOG_ERROR, "[Error] Get UINT32");
    return status;
}

uint32_t TCGResponse::GetUint8(uint8_t& value, size_t position) const {
    uint64_t full = 0;
    uint32_t status = GetUint(full, position);
    value = static_cast<uint8_t>(full);
    if (full > 0xFF) RDSK_DEVLOG("TCGResponse", LOG_ERROR, "[Error] Get UINT8");
    return status;
}

std::string TCGResponse::GetString(size_t position) const {
    const std::vector<uint8_t>* token = GetToken(position);
    if (token == nullptr) {
        RDSK_DEVLOG("TCGResponse", LOG_ERROR,
                    "no token at " << position << " of " << m_tokens.size());
        return std::string();
    }
    const uint8_t b = (*token)[0];
    if (GetAtomKind(b) == kTiny) {
        RDSK_DEVLOG("TCGResponse", LOG_ERROR, "Failed to get string (tiny atom)");
        return std::string();
    }
    // The whole payload, whatever its length.
    const size_t header = AtomHeaderSize(b);
    return std::string(token->begin() + header, token->end());
}

// Copies at most the given capacity and returns success even when the payload was longer; the
// copied count is not reported. An empty payload succeeds and leaves the output untouched.
uint32_t TCGResponse::GetBytes(uint8_t* out, size_t capacity, size_t position) const {
    const std::vector<uint8_t>* token = GetToken(position);
    if (token == nullptr) {
        RDSK_DEVLOG("TCGResponse", LOG_ERROR,
                    "no token at " << position << " of " << m_tokens.size());
        return kStatusFail;
    }
    const uint8_t b = (*token)[0];
    if (GetAtomKind(b) == kControl) {
        RDSK_DEVLOG("TCGResponse", LOG_ERROR, "[Error] token type error");
        return kStatusFail;
    }
    if (out == nullptr) return kStatusFail;
    // A tiny atom has no header: its one byte is the payload.
    const size_t header = AtomHeaderSize(b);
    size_t count = token->size() - header;
    if (count > capacity) count = capacity;
    if (count != 0) std::memcpy(out, token->data() + header, count);
    return kStatusOk;
}

uint32_t TCGResponse::GetComPacketLength() const { return ReadBigEndian32(m_header + 16); }
uint32_t TCGResponse::GetPacketLength() const { return ReadBigEndian32(m_header + 40); }
uint32_t TCGResponse::GetSubPacketLength() const { return ReadBigEndian32(m_header + 52); }
