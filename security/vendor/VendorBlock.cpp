/*
 * Writes fields into the fixed-size buffer: byte copies and fills are clipped at its end without
 * an error, while the integer writers throw std::out_of_range through at().
 */
#include "security/vendor/VendorBlock.h"

#include "support/crypto/SecureWipe.h"

void VendorBlock::PutText(size_t offset, const char* text, size_t width) {
    if (text == nullptr) return;
    PutBytes(offset, text, strnlen(text, width));
}

void VendorBlock::PutBytes(size_t offset, const void* bytes, size_t length) {
    if (length == 0 || offset >= m_bytes.size()) return;
    // In a 48-byte block, 20 bytes for offset 32 are cut to 48 - 32 = 16.
    if (length > m_bytes.size() - offset) length = m_bytes.size() - offset;
    std::memcpy(&m_bytes[offset], bytes, length);
}

void VendorBlock::PutLe32(size_t offset, uint32_t value) {
    // Low byte first: 0x0102 is stored as 02 01 00 00.
    for (size_t i = 0; i < 4; ++i) m_bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void VendorBlock::PutLe64(size_t offset, uint64_t value) {
    for (size_t i = 0; i < 8; ++i) m_bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

void VendorBlock::Fill(size_t offset, uint8_t value, size_t length) {
    if (offset >= m_bytes.size()) return;
    if (length > m_bytes.size() - offset) length = m_bytes.size() - offset;
    std::memset(&m_bytes[offset], value, length);
}

void VendorBlock::Wipe() {
    SecureWipe(m_bytes);
}
