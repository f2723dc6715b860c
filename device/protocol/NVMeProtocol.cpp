#include "device/protocol/NVMeProtocol.h"

#include <cstring>
#include <string>

#include "device/osal/COSALIf.h"
#include "settings/BuildSettings.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr const char* kModule = "NVMeProtocol";
constexpr uint32_t kVendorTimeoutSeconds = 15;
constexpr uint8_t kNoData = 0;
constexpr uint8_t kToDrive = 2;
constexpr uint32_t kEntryDwords = kNvmeEntrySize / 4;
constexpr uint32_t kCompletionDwords = kNvmeCompletionSize / 4;

// Submission entry dwords: 0 holds the opcode (no fused operation, command
// identifier 0); 10 to 12 are the command-specific dwords used here.
constexpr int kDwordOpcode = 0;
constexpr int kDword10 = 10;
constexpr int kDword11 = 11;
constexpr int kDword12 = 12;

void PutDword(uint8_t* entry, int dword, uint32_t value) {
    for (int i = 0; i < 4; ++i) entry[dword * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A zeroed entry with the opcode in dword 0 and the given dwords 10 to 12.
void WriteEntry(uint8_t* entry, uint8_t opcode, uint32_t dw10, uint32_t dw11, uint32_t dw12) {
    std::memset(entry, 0, kNvmeEntrySize);
    PutDword(entry, kDwordOpcode, opcode);
    PutDword(entry, kDword10, dw10);
    PutDword(entry, kDword11, dw11);
    PutDword(entry, kDword12, dw12);
}

bool EntryUsable(const NvmeCommandRequest* request) {
    return request != nullptr && request->Entry != nullptr && request->EntrySize == kNvmeEntrySize;
}

// The drive's path of a vendor operation's record, one wide character per
// byte; false when the record is not a usable 48-byte request.
bool PathFromRecord(const ProtocolRequest* record, uint32_t recordSize, std::wstring& path) {
    if (record == nullptr || recordSize != sizeof(ProtocolRequest) || record->data == nullptr)
        return false;
    const auto* text = static_cast<const unsigned char*>(record->data);
    path.assign(text, text + record->count);
    return true;
}

}  // namespace

int NVMeProtocol::BuildCommand(NvmeCommandRequest* request) {
    m_currentRequest = request;
    if (!EntryUsable(request)) return kOsalBadParameter;
    switch (request->Opcode) {
        case kNvmeOpIdentify:
            return BuildIdentifyController() ? kOsalSuccess : kOsalBadParameter;
        case kNvmeOpFirmwareCommit:
            return BuildFirmwareCommit() ? kOsalSuccess : kOsalBadParameter;
        case kNvmeOpFirmwareImageDownload:
            return BuildFirmwareImageDownload() ? kOsalSuccess : kOsalBadParameter;
        default:
            return kOsalBadParameter;
    }
}

bool NVMeProtocol::BuildIdentifyController() {
    if (!EntryUsable(m_currentRequest)) return false;
    // dword 10: CNS 1, the controller data structure.
    WriteEntry(m_currentRequest->Entry, kNvmeOpIdentify, 1, 0, 0);
    return true;
}

bool NVMeProtocol::BuildFirmwareCommit() {
    if (!EntryUsable(m_currentRequest)) return false;
    // dword 10: commit action 1 (replace the image, activate at the next
    // reset) in bits 3-5, slot 0 (the controller chooses).
    WriteEntry(m_currentRequest->Entry, kNvmeOpFirmwareCommit, 8, 0, 0);
    return true;
}

bool NVMeProtocol::BuildFirmwareImageDownload() {
    if (!EntryUsable(m_currentRequest)) return false;
    const uint32_t size = m_currentRequest->DataSize;
    const uint32_t offset = m_currentRequest->DataOffset;
    // The entry counts in dwords; a piece that is not whole dwords would lose
    // its last bytes, so it is refused and the caller pads it.
    if (size == 0 || size % 4 != 0 || offset % 4 != 0) return false;
    // dword 10: number of dwords, 0-based; dword 11: offset in dwords.
    WriteEntry(m_currentRequest->Entry, kNvmeOpFirmwareImageDownload, size / 4 - 1, offset / 4, 0);
    return true;
}

int NVMeProtocol::ParseCompletionQueueEntry(const uint8_t* completion) {
    if (completion == nullptr) return kOsalCheckCondition;
    // Completion dword 3: bit 16 phase tag, bits 17-24 status code, bits
    // 25-27 status code type, then the more and do-not-retry bits.
    const uint32_t dw3 =
        static_cast<uint32_t>(completion[12]) | static_cast<uint32_t>(completion[13]) << 8 |
        static_cast<uint32_t>(completion[14]) << 16 | static_cast<uint32_t>(completion[15]) << 24;
    const uint32_t statusCode = (dw3 >> 17) & 0xFF;
    const uint32_t statusCodeType = (dw3 >> 25) & 0x7;
    if (statusCode == 0 && statusCodeType == 0) return kOsalSuccess;
    RDSK_DEVLOG(kModule, LOG_ERROR,
                "Command is failed, status code : " << statusCode
                                                    << "status code type : " << statusCodeType);
    return kOsalCheckCondition;
}

int NVMeProtocol::VUEnableCommands(uint64_t /*handle*/, ProtocolRequest* record,
                                   uint32_t recordSize) {
    std::wstring path;
    if (!PathFromRecord(record, recordSize, path)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Invalid Param");
        return kOsalBadParameter;
    }
    // Vendor enable: dword 10 = 4 dwords of data, dword 12 = the flag byte.
    uint8_t entry[kNvmeEntrySize];
    WriteEntry(entry, kNvmeOpVendor, 4, 0, record->vendorFlag != 0 ? 1 : 0);
    uint8_t data[16];
    std::memcpy(data, BuildSettings::kVendorEnableConst1, sizeof(data));
    uint8_t completion[kNvmeCompletionSize] = {};
    const int status =
        m_osal == nullptr
            ? kOsalCallFailed
            : m_osal->SendNVMeCommand(path, entry, kEntryDwords, data, sizeof(data), kToDrive,
                                      kVendorTimeoutSeconds, completion, kCompletionDwords, 0);
    SecureWipe(data, sizeof(data));
    return JudgeVendorCommand(status, completion, __func__);
}

int NVMeProtocol::JudgeVendorCommand(int status, const uint8_t* completion, const char* operation) {
    if (status != kOsalSuccess) {
        RDSK_LOG_AS(GetDeviceLayerLogger(), operation, kModule, LOG_ERROR,
                    "Command is failed" << status);
        return status;
    }
    return ParseCompletionQueueEntry(completion);
}

int NVMeProtocol::SendVendorReset(ProtocolRequest* record, uint32_t recordSize,
                                  const char* operation) {
    std::wstring path;
    if (!PathFromRecord(record, recordSize, path)) {
        RDSK_LOG_AS(GetDeviceLayerLogger(), operation, kModule, LOG_ERROR, "Invalid Param");
        return kOsalBadParameter;
    }
    // Vendor reset: no data, dword 12 = 0x20000004.
    uint8_t entry[kNvmeEntrySize];
    WriteEntry(entry, kNvmeOpVendor, 0, 0, 0x20000004);
    uint8_t completion[kNvmeCompletionSize] = {};
    const int status =
        m_osal == nullptr
            ? kOsalCallFailed
            : m_osal->SendNVMeCommand(path, entry, kEntryDwords, nullptr, 0, kNoData,
                                      kVendorTimeoutSeconds, completion, kCompletionDwords, 0);
    return JudgeVendorCommand(status, completion, operation);
}

// The drive's firmware resets its SMART data and its erase counts with the
// same vendor command.
int NVMeProtocol::VUResetSmartData(uint64_t /*handle*/, ProtocolRequest* record,
                                   uint32_t recordSize) {
    return SendVendorReset(record, recordSize, __func__);
}

int NVMeProtocol::VUInitEraseCount(uint64_t /*handle*/, ProtocolRequest* record,
                                   uint32_t recordSize) {
    return SendVendorReset(record, recordSize, __func__);
}

int NVMeProtocol::FWUpdate_Commit(uint64_t /*handle*/, ProtocolRequest* record,
                                  uint32_t recordSize) {
    std::wstring path;
    if (!PathFromRecord(record, recordSize, path)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Invalid Param");
        return kOsalBadParameter;
    }
    return m_osal == nullptr ? kOsalCallFailed : m_osal->CommitNVMeFirmware(path);
}
