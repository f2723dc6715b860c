#pragma once

#include <cstdint>

// NVMe admin opcodes that NVMeProtocol builds.
inline constexpr uint8_t kNvmeOpIdentify = 0x06;
inline constexpr uint8_t kNvmeOpFirmwareCommit = 0x10;
inline constexpr uint8_t kNvmeOpFirmwareImageDownload = 0x11;
inline constexpr uint8_t kNvmeOpVendor = 0xC0;

// Size of an NVMe submission entry and of a completion entry, in bytes.
inline constexpr uint32_t kNvmeEntrySize = 64;
inline constexpr uint32_t kNvmeCompletionSize = 16;

// One submission entry to build, filled by the caller.
struct NvmeCommandRequest {
    uint8_t Opcode = 0;
    // The caller's 64-byte buffer that receives the submission entry.
    uint8_t* Entry = nullptr;
    uint32_t EntrySize = 0;
    // Firmware Image Download only: bytes in this piece and its byte offset
    // in the image; both whole dwords.
    uint32_t DataSize = 0;
    uint32_t DataOffset = 0;
};
