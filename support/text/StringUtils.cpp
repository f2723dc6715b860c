/*
 * Converts text between plain, encrypted, hexadecimal-number and Base64 forms, and wipes and trims
 * it. Encryption runs from text to cipher bytes to Base64, and decryption takes the same path
 * backwards, so both depend on the Base64 pair below. Both Base64 directions build their result in
 * a local buffer and swap it in at the end. Nothing is shared between calls except the constant
 * alphabet.
 */
#include "support/text/StringUtils.h"

#include <cctype>
#include <exception>
#include <iomanip>
#include <sstream>

#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

const char* const kModule = "StringUtils";

// Built before start-up, shared by every thread, never changed.
const std::string kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character, or -1 for anything outside the alphabet.
int Base64Value(unsigned char c) {
    // Relies on letters and digits having consecutive codes, as in ASCII: 'a' gives 26, 'z' 51,
    // '0' 52 and '9' 61, the positions in kBase64Alphabet.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool SecureWipe(std::string& text) {
    // Taking the address of the first character needs a non-empty text.
    if (!text.empty()) SecureWipe(&text[0], text.size());
    return true;
}

std::string EncryptString(std::string& text) {
    const std::vector<uint8_t> cipher =
        AesEncryptBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Must follow the encryption, which reads the same bytes.
    SecureWipe(text);
    return Base64Encode(cipher);
}

std::string DecryptString(const std::string& base64) {
    std::vector<uint8_t> cipher;
    Base64Decode(base64, cipher);
    std::vector<uint8_t> plain = AesDecryptBuffer(cipher);
    std::string text(plain.begin(), plain.end());
    // The bytes are already copied into the returned string, so this leaves no second plain copy
    // behind.
    SecureWipe(plain);
    return text;
}

std::string& TrimLeft(std::string& text) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    text.erase(0, start);
    return text;
}

std::string& TrimRight(std::string& text) {
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    text.erase(end);
    return text;
}

std::string& Trim(std::string& text) {
    // The end is trimmed first, so the erase at the front has fewer characters to move.
    TrimRight(text);
    return TrimLeft(text);
}

void ToCharVector(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

void HexChVecToUint64(const std::vector<uint8_t>& bytes, uint64_t& value) {
    try {
        // Most significant byte first as hexadecimal digits, read back as one number.
        std::stringstream digits;
        digits << std::hex << std::setfill('0');
        // Width lasts for one insertion only and is set again for each byte; without it 0x05 would
        // shrink to one digit and shift the rest. Bytes 34 12 become "1234" and read back as
        // 0x1234.
        for (size_t i = bytes.size(); i > 0; --i) digits << std::setw(2) << unsigned(bytes[i - 1]);
        digits >> std::hex >> value;
    } catch (const std::exception& error) {
        RDSK_LOG(kModule, LOG_ERROR, "Unexpected std exception, what: " << error.what());
    }
}

void Uint64ToHexChVec(uint64_t value, std::vector<uint8_t>& bytes) {
    try {
        // Drops only the zero bytes at the top: 0x1200 keeps two bytes and appends 00 12.
        size_t significant = 8;
        while (significant > 0 && ((value >> ((significant - 1) * 8)) & 0xFF) == 0) --significant;
        for (size_t i = 0; i < significant; ++i)
            bytes.push_back(static_cast<uint8_t>((value >> (i * 8)) & 0xFF));
    } catch (const std::exception& error) {
        RDSK_LOG(kModule, LOG_ERROR, "Unexpected std exception, what: " << error.what());
    }
}

void SplitFirstAndLastWord(const std::string& text, std::string& first, std::string& last,
                           char separator) {
    if (separator == '\0') return;
    // "Ann B Lee" split at a blank gives "Ann" and "Lee". The text is searched again after this
    // assignment, so first must not be the same string as text.
    first = text.substr(0, text.find(separator));
    const size_t blank = text.rfind(' ');
    last = blank == std::string::npos ? text : text.substr(blank + 1);
}

std::wstring WidenBytes(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    // No locale decoding takes place: byte 0x41 stays 0x41, while 0xE9 becomes 0xFFFFFFE9 in a
    // 32-bit wchar_t.
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
    return wide;
}

void Base64Encode(const uint8_t* data, size_t length, std::string& out) {
    if (length == 0) return;
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    // Three bytes form 24 bits, read as four 6-bit indexes from the top: 4D 61 6E gives 19, 22, 5,
    // 46, "TWFu".
    for (; i + 3 <= length; i += 3) {
        const uint32_t group =
            (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
        text += kBase64Alphabet[(group >> 6) & 0x3F];
        text += kBase64Alphabet[group & 0x3F];
    }
    const size_t rest = length - i;
    if (rest > 0) {
        // The last one or two bytes, completed with zero bits.
        uint32_t group = uint32_t(data[i]) << 16;
        if (rest == 2) group |= uint32_t(data[i + 1]) << 8;
        // One byte 4D gives indexes 19 and 16, "TQ=="; two bytes 4D 61 give 19, 22 and 4, "TWE=".
        text += kBase64Alphabet[(group >> 18) & 0x3F];
        text += kBase64Alphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    out.swap(text);
}

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
    std::string text;
    Base64Encode(bytes.data(), bytes.size(), text);
    return text;
}

void Base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    if (text.empty()) return;
    std::vector<uint8_t> bytes;
    // Room for the whole groups plus the two bytes a partial group can add.
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : text) {
        const int value = Base64Value(c);
        if (value < 0) break;  // "=" or a foreign character ends the text
        group = (group << 6) | uint32_t(value);
        if (++count == 4) {
            bytes.push_back(uint8_t(group >> 16));
            bytes.push_back(uint8_t(group >> 8));
            bytes.push_back(uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    // Two characters carry 12 bits, of which the low 4 are fill: "TQ" is 0x4D0, and shifting by 4
    // gives 4D. Three carry 18 bits with 2 of fill, hence the shifts by 10 and 2.
    if (count == 2) {
        bytes.push_back(uint8_t(group >> 4));
    } else if (count == 3) {
        bytes.push_back(uint8_t(group >> 10));
        bytes.push_back(uint8_t(group >> 2));
    }
    out.swap(bytes);
}
