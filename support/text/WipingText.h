#pragma once

#include <cstddef>
#include <string>

// Text that holds a secret (a password on its way to a drive). Its bytes
// always live in one heap block of its own, never inside the object, so that
// every copy it ever had is cleared: on destruction, on assignment and when
// the block grows. Moving hands the block over without a copy. Nothing else
// is kept of it: it converts to no std::string, and it never logs.
class WipingText {
public:
    WipingText() = default;
    // A copy of the text up to its terminator (null reads as empty).
    WipingText(const char* text);  // NOLINT: literals stand for secrets in callers and tests
    WipingText(const char* text, size_t size);
    ~WipingText();

    WipingText(const WipingText& other);
    WipingText& operator=(const WipingText& other);
    WipingText(WipingText&& other) noexcept;
    WipingText& operator=(WipingText&& other) noexcept;

    const char* c_str() const { return m_data != nullptr ? m_data : ""; }
    const char* data() const { return c_str(); }
    char* MutableData() { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    void Append(char c) { Append(&c, 1); }
    void Append(const char* text, size_t size);
    // Clears every byte held and gives the block back.
    void Clear();

    bool operator==(const WipingText& other) const;
    bool operator!=(const WipingText& other) const { return !(*this == other); }

private:
    void Reserve(size_t capacity);

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;  // bytes of the block, terminator included
};
