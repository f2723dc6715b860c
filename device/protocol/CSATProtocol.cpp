#include "device/protocol/CSATProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/protocol/DriveFieldDecoding.h"
#include "device/protocol/PrivateLogBlock.h"
#include "device/protocol/SatVendorCommandTable.h"
#include "settings/BuildSettings.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr const char* kModule = "SAT";
constexpr uint32_t kAtaBlock = 512;
// The count register is one byte: at most 255 blocks per command.
constexpr uint32_t kMaxAtaBlocks = 255;
constexpr uint16_t kTimeout30s = 30;
constexpr uint16_t kTimeoutTrusted = 300;
constexpr uint16_t kTimeoutIdentify = 5;
constexpr uint32_t kBridgeVersionLength = 7;
constexpr uint32_t kIdentitySize = sizeof(DeviceIdentity);

// ATA commands.
constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaTrustedSend = 0x5E;
constexpr uint8_t kAtaTrustedReceive = 0x5C;
constexpr uint8_t kAtaDownloadMicrocode = 0x92;
constexpr uint8_t kAtaReadBuffer = 0xE4;
constexpr uint8_t kAtaReadLogExt = 0x2F;
constexpr uint8_t kAtaWriteLogExt = 0x3F;
constexpr uint8_t kAtaVendorEnable = 0x85;
constexpr uint8_t kAtaVendor8E = 0x8E;
// SMART signature in LBA mid and high.
constexpr uint8_t kSmartLbaMid = 0x4F;
constexpr uint8_t kSmartLbaHigh = 0xC2;
// The private log address of READ/WRITE LOG EXT.
constexpr uint8_t kPrivateLogAddress = 0xA0;
// Private log pages of the request codes 0 to 6.
constexpr uint8_t kPrivateLogPage[7] = {1, 2, 3, 4, 5, 5, 6};

AtaRegisterBlock Registers(uint8_t features, uint8_t count, uint8_t lbaLow, uint8_t lbaMid,
                           uint8_t lbaHigh, uint8_t command) {
    AtaRegisterBlock regs{};
    regs.features = features;
    regs.count = count;
    regs.lbaLow = lbaLow;
    regs.lbaMid = lbaMid;
    regs.lbaHigh = lbaHigh;
    regs.device = 0;
    regs.command = command;
    return regs;
}

// Copies an ATA string (16-bit words, first character in the high byte) into
// text, swapping the bytes of every word.
std::string AtaString(const uint8_t* identify, int firstWord, int words) {
    std::string text;
    for (int w = firstWord; w < firstWord + words; ++w) {
        text.push_back(static_cast<char>(identify[w * 2 + 1]));
        text.push_back(static_cast<char>(identify[w * 2]));
    }
    return text;
}

uint16_t Word(const uint8_t* identify, int word) {
    return static_cast<uint16_t>(identify[word * 2] | identify[word * 2 + 1] << 8);
}

// The logical block size in bytes. Word 106 is valid when bits 15:14 are
// 01b; its bit 12 then says that the logical sector is longer than 256 words
// and words 117-118 give its length in words. A length outside 257 words to
// 64 KiB is not a sector any drive has (0, or wrapping when doubled): 512.
uint32_t LogicalBlockSize(const uint8_t* identify) {
    constexpr uint32_t kLongestSectorWords = 32768;
    const uint16_t word106 = Word(identify, 106);
    if ((word106 & 0xC000) != 0x4000 || (word106 & (1u << 12)) == 0) return kAtaBlock;
    const uint32_t words = static_cast<uint32_t>(Word(identify, 118)) << 16 | Word(identify, 117);
    if (words <= kAtaBlock / 2 || words > kLongestSectorWords) return kAtaBlock;
    return words * 2;
}

}  // namespace

CSATProtocol::CSATProtocol(COSALIf* osal) : SCSIProtocol(osal) {}

OSALStatus CSATProtocol::AtaBlockTransfer(uint64_t handle, AtaRegisterBlock regs, void* buffer,
                                          uint32_t size, bool toDrive, uint16_t timeoutSeconds,
                                          AtaPassKind outKind) {
    // Counted in 64 bits: a length just below 4 GiB must not wrap to a small count.
    const uint64_t blocks = (uint64_t(size) + kAtaBlock - 1) / kAtaBlock;
    if (blocks > kMaxAtaBlocks || (size > 0 && buffer == nullptr)) return kOsalBadParameter;
    regs.count = static_cast<uint8_t>(blocks);
    const AtaPassKind kind = toDrive ? outKind : kAtaPassPioIn;
    if (size % kAtaBlock == 0)
        return AtaPassThrough16(handle, regs, nullptr, buffer, kind, timeoutSeconds, false);
    // A partial last block goes through a zero-filled whole-block buffer.
    std::vector<uint8_t> whole(blocks * kAtaBlock, 0);
    if (toDrive) std::memcpy(whole.data(), buffer, size);
    const OSALStatus status =
        AtaPassThrough16(handle, regs, nullptr, whole.data(), kind, timeoutSeconds, false);
    if (!toDrive && status == kOsalSuccess) std::memcpy(buffer, whole.data(), size);
    SecureWipe(whole);
    return status;
}

OSALStatus CSATProtocol::VendorBlockCommand(uint64_t handle, uint32_t commandId, void* buffer,
                                            uint32_t size) {
    const SatVendorCommand& entry = SatVendorCommandTable[commandId];
    if (entry.direction == 0) return kOsalBadParameter;
    const bool toDrive = entry.direction == 2;
    AtaRegisterBlock regs{};
    if (entry.first == kSatVendorAtaF7) {
        // Vendor ATA command F7h: features from the table, count, LBA 0.
        regs = Registers(entry.second, 0, 0, 0, 0, kSatVendorAtaF7);
    } else {
        // SMART READ/WRITE LOG: features D5h/D6h, count, log address in LBA
        // low, the SMART signature in LBA mid and high.
        regs = Registers(entry.first, 0, entry.second, kSmartLbaMid, kSmartLbaHigh, kAtaSmart);
    }
    return AtaBlockTransfer(handle, regs, buffer, size, toDrive, kTimeout30s, kAtaPassPioOut);
}

OSALStatus CSATProtocol::ExecuteCommandById(uint64_t handle, uint32_t commandId,
                                            void* bufferOrRequest, uint32_t size, uint64_t extra) {
    if (commandId < kVendorSecurityCommandCount)
        return VendorBlockCommand(handle, commandId, bufferOrRequest, size);
    auto* request = static_cast<ProtocolRequest*>(bufferOrRequest);
    switch (commandId) {
        case kCmdFirmwareCommit:
            // The SATA drive commits a downloaded image by itself.
            return kOsalSuccess;
        case kCmdFirmwareChunk:
            return DownloadMicrocode(handle, request, size, extra);
        case kCmdVendorEnable:
            return VendorEnableSequence(handle, request, size);
        case kCmdVendorAta8E:
            // Vendor ATA command 8Eh: features C7h, count, SMART signature.
            return AtaBlockTransfer(
                handle, Registers(0xC7, 0, 0, kSmartLbaMid, kSmartLbaHigh, kAtaVendor8E),
                bufferOrRequest, size, true, kTimeout30s, kAtaPassPioOut);
        case kCmdSendRelink:
            return SendRelinkCommand(handle);
        case kCmdInquiry:
        case kCmdReadBBConfig:
        case kCmdWriteBBConfig:
        case kCmdWriteBBImage:
        case kCmdReadBBData:
        case kCmdReadBBVersion:
            if (bufferOrRequest == nullptr && size > 0) return kOsalBadParameter;
            break;
        case kCmdReadRBuf:
            return ReadRBuf(handle, bufferOrRequest, size);
        case kCmdPrivateRead:
            return PrivateLog(handle, false, request, size);
        case kCmdPrivateWrite:
            return PrivateLog(handle, true, request, size);
        default:
            return kOsalBadParameter;
    }
    auto* buffer = static_cast<uint8_t*>(bufferOrRequest);
    switch (commandId) {
        case kCmdInquiry:
            return Inquiry(handle, buffer, size);
        case kCmdReadBBConfig:
            return ReadBBConfig(handle, buffer, size);
        case kCmdWriteBBConfig:
            return WriteBBConfig(handle, buffer, size);
        case kCmdWriteBBImage:
            return WriteBBImage(handle, buffer, size);
        case kCmdReadBBData:
            return ReadBBData(handle, buffer, size);
        default:
            return ReadBBVersion(handle, buffer, size);
    }
}

OSALStatus CSATProtocol::DownloadMicrocode(uint64_t handle, ProtocolRequest* request, uint32_t size,
                                           uint64_t byteOffset) {
    if (request == nullptr || request->data == nullptr || size == 0) return kOsalBadParameter;
    // The piece's place in the image: the explicit byte offset, or for a
    // caller that gives none, chunk index x piece length (all pieces before
    // it then have this piece's length).
    uint64_t offset = byteOffset;
    if (offset == 0) offset = static_cast<uint64_t>(request->count) * size;
    const uint64_t blockOffset = offset / kAtaBlock;
    // The offset travels in 16 bits of 512-byte blocks.
    if (offset % kAtaBlock != 0 || blockOffset > 0xFFFF) return kOsalBadParameter;
    const uint32_t blocks = (size + kAtaBlock - 1) / kAtaBlock;
    // DOWNLOAD MICROCODE: features 03h (download with offsets), count = block
    // count low byte, LBA low = block count high byte, LBA mid and high = the
    // block offset, low byte first.
    const AtaRegisterBlock regs =
        Registers(0x03, 0, static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blockOffset),
                  static_cast<uint8_t>(blockOffset >> 8), kAtaDownloadMicrocode);
    return AtaBlockTransfer(handle, regs, request->data, size, true, kTimeout30s, kAtaPassPioOut);
}

OSALStatus CSATProtocol::VendorEnableSequence(uint64_t handle, ProtocolRequest* request,
                                              uint32_t size) {
    if (request == nullptr || size < sizeof(ProtocolRequest)) return kOsalBadParameter;
    // Three vendor ATA commands 85h, each one 512-byte block to the drive:
    // features 49h and 53h with zero blocks, then 46h with the enable
    // constant of the vendor security set's version in bytes 496 to 511.
    const uint8_t features[3] = {0x49, 0x53, 0x46};
    uint8_t block[kAtaBlock];
    for (int step = 0; step < 3; ++step) {
        std::memset(block, 0, sizeof(block));
        AtaPassKind kind = kAtaPassPioOut;
        if (step == 2) {
            if (request->selector == 1)
                std::memcpy(block + 496, BuildSettings::kVendorEnableConst1, 16);
            else if (request->selector == 2)
                std::memcpy(block + 496, BuildSettings::kVendorEnableConst2, 16);
            if (request->transferMode == 3) kind = kAtaPassDma;
        }
        const OSALStatus status = AtaPassThrough16(
            handle, Registers(features[step], 1, 0, kSmartLbaMid, kSmartLbaHigh, kAtaVendorEnable),
            nullptr, block, kind, kTimeout30s, false);
        SecureWipe(block, sizeof(block));
        if (status != kOsalSuccess) return status;
    }
    return kOsalSuccess;
}

OSALStatus CSATProtocol::ReadRBuf(uint64_t handle, void* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return kOsalBadParameter;
    // READ BUFFER: features 0, count 1, one block from the drive.
    uint8_t block[kAtaBlock] = {};
    const OSALStatus status = AtaPassThrough16(handle, Registers(0, 1, 0, 0, 0, kAtaReadBuffer),
                                               nullptr, block, kAtaPassPioIn, kTimeout30s, false);
    if (status != kOsalSuccess) return status;
    // Bytes 8 to 11 hold the RBuf version, most significant byte first.
    const uint32_t rbuf = ReadBigEndian32(&block[8]);
    std::snprintf(static_cast<char*>(buffer), size, "%08X", rbuf);
    return kOsalSuccess;
}

OSALStatus CSATProtocol::PrivateLog(uint64_t handle, bool write, ProtocolRequest* request,
                                    uint32_t size) {
    return TransferPrivateLogBlock(write, request, size, [&](uint8_t* block) {
        // READ/WRITE LOG EXT: count 1, log address A0h in LBA low, page in LBA mid.
        const AtaRegisterBlock regs =
            Registers(0, 1, kPrivateLogAddress, kPrivateLogPage[request->code], 0,
                      write ? kAtaWriteLogExt : kAtaReadLogExt);
        return AtaPassThrough16(handle, regs, nullptr, block,
                                write ? kAtaPassPioOut : kAtaPassPioIn, kTimeout30s, false);
    });
}

OSALStatus CSATProtocol::SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                                         uint16_t spSpecific, void* buffer, uint32_t length) {
    // TRUSTED SEND/RECEIVE: features = security protocol, count = blocks,
    // LBA mid and high = the security-protocol-specific value, low byte first.
    const AtaRegisterBlock regs = Registers(
        securityProtocol, 0, 0, static_cast<uint8_t>(spSpecific),
        static_cast<uint8_t>(spSpecific >> 8), send ? kAtaTrustedSend : kAtaTrustedReceive);
    return AtaBlockTransfer(handle, regs, buffer, length, send, kTimeoutTrusted, kAtaPassPioOut);
}

OSALStatus CSATProtocol::IdentifyDevice(uint64_t handle, void* buffer, uint32_t length) {
    if (buffer == nullptr) return kOsalBadParameter;
    uint8_t identify[kAtaBlock] = {};
    const OSALStatus status =
        AtaPassThrough16(handle, Registers(0, 1, 0, 0, 0, kAtaIdentifyDevice), nullptr, identify,
                         kAtaPassPioIn, kTimeoutIdentify, false);
    if (status != kOsalSuccess) return status;
    std::memcpy(buffer, identify, std::min<uint32_t>(length, kAtaBlock));
    return kOsalSuccess;
}

OSALStatus CSATProtocol::GetDeviceInfo(uint64_t handle, ProtocolRequest* request,
                                       uint32_t requestSize) {
    if (request == nullptr || request->headerLength != requestSize) return kOsalBadParameter;
    if (request->data == nullptr || request->count != kIdentitySize) return kOsalCheckCondition;
    auto* identity = static_cast<DeviceIdentity*>(request->data);

    uint8_t identify[kAtaBlock] = {};
    OSALStatus status = IdentifyDevice(handle, identify, sizeof(identify));
    if (status != kOsalSuccess) return status;
    identity->protocolKind = kProtocolKindSat;

    // Words 10-19 serial number, 23-26 firmware revision, 27-46 model number.
    const std::string model = TrimTrailingBlanks(AtaString(identify, 27, 20));
    const std::string firmware = AtaString(identify, 23, 4);
    const std::string serial = TrimTrailingBlanks(AtaString(identify, 10, 10));
    SetIdentityText(identity->modelText, sizeof(identity->modelText), model);
    SetIdentityText(identity->firmwareRevision, sizeof(identity->firmwareRevision), firmware);
    SetIdentityText(identity->serialNumber, sizeof(identity->serialNumber), serial);

    // Word 83 bit 10: 48-bit addressing, capacity in words 100-103; else the
    // 28-bit capacity of words 60-61.
    if (Word(identify, 83) & (1u << 10)) {
        uint64_t blocks = 0;
        for (int w = 103; w >= 100; --w) blocks = blocks << 16 | Word(identify, w);
        identity->capacityBlocks = blocks;
    } else {
        identity->capacityBlocks =
            static_cast<uint64_t>(Word(identify, 61)) << 16 | Word(identify, 60);
    }
    identity->blockSize = LogicalBlockSize(identify);
    RDSK_DEVLOG(kModule, LOG_INFO,
                "mod: " << identity->modelText << " rev: " << identity->firmwareRevision);

    uint8_t version[kBridgeVersionLength] = {};
    status = ReadBBVersion(handle, version, sizeof(version));
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "BB read version error " << status);
        return status;
    }
    SetBridgeFwVersion(*identity, version);
    RDSK_DEVLOG(kModule, LOG_INFO, "bb: " << identity->bridgeFwVersion);
    return kOsalSuccess;
}
