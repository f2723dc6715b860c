#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// One zero-filled buffer of the vendor security exchange (512 bytes for the
// security blocks). Text fields receive a text's bytes without terminator,
// cut to the field's width; the rest of the field stays zero. The buffer may
// hold a password or a digest of one, so it is wiped before it is freed.
class VendorBlock {
public:
    static constexpr size_t kSize = 512;

    explicit VendorBlock(size_t size = kSize) : m_bytes(size, 0) {}
    ~VendorBlock() { Wipe(); }
    VendorBlock(const VendorBlock&) = delete;
    VendorBlock& operator=(const VendorBlock&) = delete;

    uint8_t* Data() { return m_bytes.data(); }
    const uint8_t* Data() const { return m_bytes.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    uint8_t& operator[](size_t offset) { return m_bytes[offset]; }
    uint8_t operator[](size_t offset) const { return m_bytes[offset]; }

    // Copies the zero-terminated text's bytes to 'offset', at most 'width'.
    void PutText(size_t offset, const char* text, size_t width);
    void PutBytes(size_t offset, const void* bytes, size_t length);
    void PutLe32(size_t offset, uint32_t value);
    void PutLe64(size_t offset, uint64_t value);
    void Fill(size_t offset, uint8_t value, size_t length);
    // Zeroes every byte.
    void Wipe();

private:
    std::vector<uint8_t> m_bytes;
};
