/*
 * Turns protocol-level command numbers, security transfers and identity queries into traffic for
 * an NVMe SSD behind a USB bridge. Each request ends in one of three routes: a SECURITY PROTOCOL
 * IN/OUT command, a command handled by the SCSI base, or an NVMe entry built by the NVMe base and
 * sent through the bridge's pass-through. The identity can be gathered in two ways, from the
 * controller's identify data plus the bridge version, or from one vendor information block, and
 * the caller's selector picks between them. Nothing here keeps results between calls; they go into
 * buffers the caller supplies. A firmware update needs its pieces sent before the commit.
 */
#include "device/protocol/CSNTProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/protocol/DriveFieldDecoding.h"
#include "device/protocol/PrivateLogBlock.h"
#include "device/protocol/SntVendorCommandTable.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr const char* kModule = "SNT";
// The buffer must reach past the highest offset read from it, the four RBuf bytes at 3076 to 3079,
// so it cannot be shrunk to the standard fields alone.
constexpr uint32_t kIdentifyControllerSize = 4096;
constexpr uint32_t kVendorBlockSize = 512;
// Must stay in step with the shift by 12 that turns the identify capacity into blocks, as 2 to the
// power 12 is 4096.
constexpr uint32_t kNvmeBlockSize = 4096;
constexpr uint32_t kBridgeVersionLength = 7;
constexpr uint32_t kIdentitySize = sizeof(DeviceIdentity);
constexpr uint8_t kVpdPageIdentify = 0xFF;

// Identify Controller data: serial number, model number, firmware revision,
// the vendor area's RBuf version and the total NVM capacity (low half).
constexpr size_t kIdSerial = 4;
constexpr size_t kIdModel = 24;
constexpr size_t kIdFirmware = 64;
constexpr size_t kIdCapacity = 280;
constexpr size_t kIdRBuf = 3076;

// Vendor information block.
constexpr size_t kVucSerial = 52;
constexpr size_t kVucModel = 72;
constexpr size_t kVucFirmware = 112;
constexpr size_t kVucRBuf = 120;
constexpr size_t kVucCapacity = 128;

// Model names some drives report, and the product text they are known by.
const struct {
    // Compared as a whole string with the trimmed-down field text, so an entry that is a prefix of
    // another entry does not catch the longer name.
    const char* reported;
    const char* stored;
} kModelRenames[] = {
    {"QX_NVMeROM", "Korvane Roaming Disk M40 ROM"},
    {"KORVANE NVMe SSD KP200", "Korvane Roaming Disk M40 Sense"},
    {"KORVANE NVMe SSD K700", "Korvane Roaming Disk M40 Rugged"},
    {"KORVANE NVMe SSD KP200a", "Korvane Roaming Disk M40 Rugged"},
};

// Starts at byte 7 and shifts each earlier byte in below it, so byte 0 ends up lowest whatever the
// host's byte order: 00 10 followed by six zero bytes gives 1000h, or 4096.
uint64_t LittleEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

// Both bases get the same OS layer pointer, so SCSI and NVMe commands of one object go out through
// the same layer.
CSNTProtocol::CSNTProtocol(COSALIf* osal) : SCSIProtocol(osal), NVMeProtocol(osal) {}

// The type behind bufferOrRequest depends on commandId: firmware pieces and private log commands
// take a ProtocolRequest, the others plain bytes. The two casts below are only views of one
// pointer, and just the one that fits the command may be dereferenced.
OSALStatus CSNTProtocol::ExecuteCommandById(uint64_t handle, uint32_t commandId,
                                            void* bufferOrRequest, uint32_t size, uint64_t extra) {
    auto* buffer = static_cast<uint8_t*>(bufferOrRequest);
    auto* request = static_cast<ProtocolRequest*>(bufferOrRequest);
    if (commandId < kVendorSecurityCommandCount) {
        // The relink number lies inside the vendor table's range, so it has to be picked out
        // before the table lookup.
        if (commandId == kCmdBridgeRelink) return SendRelinkCommand(handle);
        const SntVendorCommand& entry = SntVendorCommandTable[commandId];
        // A zero opcode marks a table slot with no command for this drive type; it is refused
        // before anything is sent.
        if (entry.opcode == 0) return kOsalBadParameter;
        // SECURITY PROTOCOL IN/OUT, protocol FDh, INC_512 clear: the
        // transfer length is the block's length in bytes.
        return SecurityProtocolCommand(handle, entry.opcode, kSntVendorSecurityProtocol,
                                       entry.spSpecific, 0, buffer, size);
    }
    switch (commandId) {
        case kCmdFirmwareCommit:
            return FWUpdate_Commit(handle);
        case kCmdFirmwareChunk:
            return FWUpdate_Device_WriteData(handle, request, size, extra);
        case kCmdInquiry:
        case kCmdReadBBConfig:
        case kCmdWriteBBConfig:
        case kCmdWriteBBImage:
            // Shared by the four bridge commands above. A null buffer passes only together with
            // size 0.
            if (buffer == nullptr && size > 0) return kOsalBadParameter;
            if (commandId == kCmdInquiry) return Inquiry(handle, buffer, size);
            if (commandId == kCmdReadBBConfig) return ReadBBConfig(handle, buffer, size);
            if (commandId == kCmdWriteBBConfig) return WriteBBConfig(handle, buffer, size);
            return WriteBBImage(handle, buffer, size);
        case kCmdReadRBuf:
            return ReadRBuf(handle, buffer, size);
        case kCmdPrivateRead:
            return PrivateLog(handle, false, request, size);
        case kCmdPrivateWrite:
            return PrivateLog(handle, true, request, size);
        default:
            break;
    }
    // The three steps occupy consecutive number ranges. Testing the upper bounds in ascending
    // order lets each test rely on the one before, so the step constants must keep their order.
    if (commandId >= kCmdNvmePassStep1First && commandId <= kCmdNvmePassLast) {
        if (buffer == nullptr && size > 0) return kOsalBadParameter;
        if (commandId < kCmdNvmePassStep2First)
            return NVMeCmd_PassThrough_Step1(handle, commandId, buffer, size);
        if (commandId < kCmdNvmePassStep3First)
            return NVMeCmd_PassThrough_Step2(handle, commandId, buffer, size);
        return NVMeCmd_PassThrough_Step3(handle, commandId, buffer, size);
    }
    return kOsalBadParameter;
}

OSALStatus CSNTProtocol::FWUpdate_Device_WriteData(uint64_t handle, ProtocolRequest* request,
                                                   uint32_t size, uint64_t byteOffset) {
    if (request == nullptr || request->data == nullptr || size == 0) return kOsalBadParameter;
    uint64_t offset = byteOffset;
    // Without an explicit offset the place is index times this piece's length, widened to 64 bits
    // first so the product cannot wrap. Index 2 with 4096 bytes gives 8192. A shorter last piece
    // needs its explicit offset: index 3 with 1024 bytes would give 3072, not the 12288 that
    // follows three 4096-byte pieces.
    if (offset == 0) offset = static_cast<uint64_t>(request->count) * size;
    // DataOffset holds 32 bits, and NVMe counts the download offset in dwords, so a larger or
    // unaligned offset cannot be expressed.
    if (offset > UINT32_MAX || offset % 4 != 0) return kOsalBadParameter;
    // The NVMe entry counts whole dwords: a piece with a partial last dword
    // travels zero-padded so that its last bytes reach the drive.
    const uint32_t padded = (size + 3u) & ~3u;
    // Rounding up wraps for sizes within three bytes of 4 GiB: FFFFFFFEh plus 3 becomes 1 and is
    // masked to 0, which is below size. A normal size such as 4098 becomes 4100.
    if (padded < size) return kOsalBadParameter;
    // Declared outside the branch because data may point into it until the pass-through call at
    // the end returns. An already aligned piece is sent straight from the caller's buffer.
    std::vector<uint8_t> piece;
    uint8_t* data = static_cast<uint8_t*>(request->data);
    if (padded != size) {
        piece.assign(padded, 0);
        std::memcpy(piece.data(), data, size);
        data = piece.data();
    }
    uint8_t entry[kNvmeEntrySize] = {};
    NvmeCommandRequest nvme;
    nvme.Opcode = kNvmeOpFirmwareImageDownload;
    nvme.Entry = entry;
    nvme.EntrySize = sizeof(entry);
    nvme.DataSize = padded;
    nvme.DataOffset = static_cast<uint32_t>(offset);
    const int built = BuildCommand(&nvme);
    // Runs before the build result is examined, so the failing path goes through it as well.
    ForgetCurrentRequest();
    if (built != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to Get NVMe command");
        return kOsalCheckCondition;
    }
    return FWUpdate_ASMNVMePassThru(handle, data, padded, entry);
}

// Carries no data: only the opcode and the entry buffer are filled in, and the built entry goes to
// the commit form of the pass-through. Any build failure is reported as a check condition, as for
// the pieces.
OSALStatus CSNTProtocol::FWUpdate_Commit(uint64_t handle) {
    uint8_t entry[kNvmeEntrySize] = {};
    NvmeCommandRequest nvme;
    nvme.Opcode = kNvmeOpFirmwareCommit;
    nvme.Entry = entry;
    nvme.EntrySize = sizeof(entry);
    const int built = BuildCommand(&nvme);
    ForgetCurrentRequest();
    if (built != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to Get NVMe command");
        return kOsalCheckCondition;
    }
    return FWUpdate_Commit_ASMNVMePassThru(handle, entry);
}

// Runs the whole identify query into a scratch identity, so it also fails when the bridge version
// cannot be read. The text is eight hex digits plus a terminator; a buffer under 9 bytes gets a
// cut but terminated text, for example four digits for size 5.
OSALStatus CSNTProtocol::ReadRBuf(uint64_t handle, void* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return kOsalBadParameter;
    DeviceIdentity scratch{};
    const OSALStatus status = GetDeviceInfoViaIdentify(handle, &scratch, sizeof(scratch));
    if (status != kOsalSuccess) return status;
    // The first four RBuf version bytes, most significant first.
    const uint8_t* rbuf = scratch.rbufVersion;
    const uint32_t value = ReadBigEndian32(rbuf);
    std::snprintf(static_cast<char*>(buffer), size, "%08X", value);
    return kOsalSuccess;
}

OSALStatus CSNTProtocol::PrivateLog(uint64_t handle, bool write, ProtocolRequest* request,
                                    uint32_t size) {
    // The lambda only moves one block in the chosen direction. It indexes the table with
    // request->code without a check of its own, so the code must be within the table when it is
    // called.
    return TransferPrivateLogBlock(write, request, size, [&](uint8_t* block) {
        return SecurityProtocolCommand(
            handle, write ? kSntSecurityProtocolOut : kSntSecurityProtocolIn,
            kSntPrivateLogProtocol, kSntPrivateLogSpSpecific[request->code], 0, block,
            kPrivateLogBlockSize);
    });
}

OSALStatus CSNTProtocol::SecurityCommand(uint64_t handle, bool send, uint8_t securityProtocol,
                                         uint16_t spSpecific, void* buffer, uint32_t length) {
    return SecurityProtocolCommand(handle, send ? kSntSecurityProtocolOut : kSntSecurityProtocolIn,
                                   securityProtocol, spSpecific, 0, static_cast<uint8_t*>(buffer),
                                   length);
}

OSALStatus CSNTProtocol::IdentifyDevice(uint64_t handle, void* buffer, uint32_t length) {
    if (buffer == nullptr && length > 0) return kOsalBadParameter;
    return InquiryVpd(handle, static_cast<uint8_t*>(buffer), length, 1, kVpdPageIdentify);
}

// The header length must match exactly, which rejects a caller built with another request layout.
// Here count is the byte length of the identity behind data, and both helpers insist that it
// equals the structure's size.
OSALStatus CSNTProtocol::GetDeviceInfo(uint64_t handle, ProtocolRequest* request,
                                       uint32_t requestSize) {
    if (request == nullptr || request->headerLength != requestSize) return kOsalBadParameter;
    auto* identity = static_cast<DeviceIdentity*>(request->data);
    switch (request->selector) {
        case 0:
            // Selector 0 falls back on any failure, and the caller then sees only the second
            // query's status. The first query may already have written part of the identity by
            // then.
            if (GetDeviceInfoViaIdentify(handle, identity, request->count) == kOsalSuccess)
                return kOsalSuccess;
            return GetDeviceInfoViaVUC(handle, identity, request->count);
        case 1:
            return GetDeviceInfoViaIdentify(handle, identity, request->count);
        case 2:
            return GetDeviceInfoViaVUC(handle, identity, request->count);
        default:
            return kOsalBadParameter;
    }
}

OSALStatus CSNTProtocol::GetDeviceInfoViaIdentify(uint64_t handle, DeviceIdentity* identity,
                                                  uint32_t length) {
    if (identity == nullptr || length != kIdentitySize) return kOsalBadParameter;
    std::vector<uint8_t> identify(kIdentifyControllerSize, 0);
    OSALStatus status = IdentifyDevice(handle, identify.data(), kIdentifyControllerSize);
    if (status != kOsalSuccess) return status;
    identity->protocolKind = kProtocolKindSnt;

    std::string model = FieldText(&identify[kIdModel], 40);
    for (const auto& rename : kModelRenames)
        if (model == rename.reported) {
            // Replaced before the text is stored, so callers see only the product text. The vendor
            // block query does not apply this table.
            model = rename.stored;
            break;
        }
    SetIdentityText(identity->modelText, sizeof(identity->modelText), model);
    SetIdentityText(identity->firmwareRevision, sizeof(identity->firmwareRevision),
                    FieldText(&identify[kIdFirmware], 8));
    SetIdentityText(identity->serialNumber, sizeof(identity->serialNumber),
                    FieldText(&identify[kIdSerial], 20));

    uint8_t version[kBridgeVersionLength] = {};
    // A failure here fails the query although kind, model, firmware and serial are already
    // written, so the identity is complete only on success.
    status = ReadBBVersion(handle, version, sizeof(version));
    if (status != kOsalSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "BB read version error " << status);
        return status;
    }
    SetBridgeFwVersion(*identity, version);
    // Only four bytes are copied here, while the vendor block supplies eight; the rest of the
    // field keeps what the caller had in it.
    std::memcpy(identity->rbufVersion, &identify[kIdRBuf], 4);
    // The drive reports bytes, and the shift divides by 4096 and drops any remainder:
    // 1000204886016 bytes become 244190646 blocks.
    identity->capacityBlocks = LittleEndian64(&identify[kIdCapacity]) >> 12;
    identity->blockSize = kNvmeBlockSize;
    RDSK_DEVLOG(kModule, LOG_INFO,
                "mod: " << identity->modelText << " rev: " << identity->firmwareRevision);
    return kOsalSuccess;
}

// Needs a single command and no bridge version read, so bridgeFwVersion is left as the caller
// passed it.
OSALStatus CSNTProtocol::GetDeviceInfoViaVUC(uint64_t handle, DeviceIdentity* identity,
                                             uint32_t length) {
    if (identity == nullptr || length != kIdentitySize) return kOsalBadParameter;
    uint8_t block[kVendorBlockSize] = {};
    const OSALStatus status =
        SecurityProtocolCommand(handle, kSntSecurityProtocolIn, kSntVendorSecurityProtocol,
                                kSntVendorInfoSpSpecific, 0, block, sizeof(block));
    if (status != kOsalSuccess) return status;
    identity->protocolKind = kProtocolKindSnt;
    SetIdentityText(identity->modelText, sizeof(identity->modelText),
                    FieldText(&block[kVucModel], 40));
    SetIdentityText(identity->firmwareRevision, sizeof(identity->firmwareRevision),
                    FieldText(&block[kVucFirmware], 8));
    SetIdentityText(identity->serialNumber, sizeof(identity->serialNumber),
                    FieldText(&block[kVucSerial], 20));
    std::memcpy(identity->rbufVersion, &block[kVucRBuf], 8);
    // Stored without a shift, unlike the identify capacity: this field is taken as a block count
    // already.
    identity->capacityBlocks = LittleEndian64(&block[kVucCapacity]);
    identity->blockSize = kNvmeBlockSize;
    RDSK_DEVLOG(kModule, LOG_INFO,
                "mod: " << identity->modelText << " rev: " << identity->firmwareRevision);
    return kOsalSuccess;
}
