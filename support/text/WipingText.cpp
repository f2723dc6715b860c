/*
 * Keeps one zero-terminated heap block per text and wipes it before it is freed. Growth,
 * destruction and assignment all release memory through Clear, so a new path that frees the block
 * must use it too. An object without a block has a null pointer and zero size and capacity.
 */
#include "support/text/WipingText.h"

#include <cstring>
#include <new>
#include <utility>

#include "support/crypto/SecureWipe.h"

WipingText::WipingText(const char* text)
    : WipingText(text, text != nullptr ? std::strlen(text) : 0) {}

WipingText::WipingText(const char* text, size_t size) {
    if (size > 0) Append(text, size);
}

WipingText::~WipingText() {
    Clear();
}

WipingText::WipingText(const WipingText& other) : WipingText(other.m_data, other.m_size) {}

WipingText& WipingText::operator=(const WipingText& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves the old text in place.
        WipingText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

WipingText::WipingText(WipingText&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_capacity = 0;
}

WipingText& WipingText::operator=(WipingText&& other) noexcept {
    if (this != &other) {
        // After clearing, the swap hands the other object the empty state.
        Clear();
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }
    return *this;
}

// The source must not lie in this object's own block, which Reserve frees before the copy.
void WipingText::Append(const char* text, size_t size) {
    if (size == 0) return;
    if (m_size + size + 1 > m_capacity) {
        // Doubles from 32: 40 characters need 41 bytes and get 64.
        size_t capacity = m_capacity < 32 ? 32 : m_capacity;
        while (capacity < m_size + size + 1) capacity *= 2;
        Reserve(capacity);
    }
    std::memcpy(m_data + m_size, text, size);
    m_size += size;
    m_data[m_size] = '\0';
}

void WipingText::Reserve(size_t capacity) {
    char* block = new char[capacity];
    if (m_data != nullptr) std::memcpy(block, m_data, m_size + 1);
    // Saved because Clear resets the size.
    const size_t size = m_size;
    Clear();
    m_data = block;
    m_size = size;
    m_capacity = capacity;
    m_data[m_size] = '\0';
}

void WipingText::Clear() {
    if (m_data != nullptr) {
        SecureWipe(m_data, m_capacity);
        delete[] m_data;
    }
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}

bool WipingText::operator==(const WipingText& other) const {
    return m_size == other.m_size &&
           (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}
