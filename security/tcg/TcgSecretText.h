#pragma once

#include <cstring>
#include <string>

#include "support/crypto/SecureWipe.h"

// A password as it goes to a TCG drive: at most its first 32 bytes, in a
// 33-byte zero-filled buffer that is wiped when it goes out of scope.
class PasswordBuffer {
public:
    static constexpr size_t kMaxLength = 32;

    explicit PasswordBuffer(const char* text) { Assign(text); }
    ~PasswordBuffer() { SecureWipe(m_bytes, sizeof(m_bytes)); }
    PasswordBuffer(const PasswordBuffer&) = delete;
    PasswordBuffer& operator=(const PasswordBuffer&) = delete;

    void Assign(const char* text) {
        SecureWipe(m_bytes, sizeof(m_bytes));
        if (text != nullptr) std::memcpy(m_bytes, text, strnlen(text, kMaxLength));
    }
    const char* Text() const { return m_bytes; }

private:
    char m_bytes[kMaxLength + 1] = {};
};

// A secret held as text (the MSID, a PSID): wiped by Clear and on destruction.
struct SecretText {
    SecretText() = default;
    ~SecretText() { Clear(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void Clear() { Wipe(text); }
    const char* c_str() const { return text.c_str(); }

    // Clears the characters of a string in place, then empties it.
    static void Wipe(std::string& secret) {
        if (!secret.empty()) SecureWipe(&secret[0], secret.size());
        secret.clear();
    }

    std::string text;
};
