#include "security/vendor/CRDSKDevBase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/vendor/VendorBlock.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSK_DEV";

constexpr uint32_t kWritePiece = 32768;
constexpr uint32_t kVerifyPiece = 65536;
constexpr uint32_t kSAreaInfoSize = 258;
constexpr size_t kDiskValueOffset = 440;  // disk-signature field of a master boot record

// A spec version is valid when every one of its four bytes is packed BCD.
bool IsPackedBcd(const uint8_t* bytes) {
    for (int i = 0; i < 4; ++i)
        if ((bytes[i] >> 4) > 9 || (bytes[i] & 0x0F) > 9) return false;
    return true;
}

void PutLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

CRDSKDevBase::CRDSKDevBase(IRDSKProtocolInterface* protocol, uint64_t deviceHandle)
    : m_protocol(protocol), m_deviceHandle(deviceHandle) {}

CRDSKDevBase::~CRDSKDevBase() = default;

int CRDSKDevBase::Execute(uint32_t commandId, void* buffer, uint32_t size) {
    if (m_protocol == nullptr) return 5;
    OnDriveCommand(commandId);
    return static_cast<int>(
        m_protocol->ExecuteCommandById(m_deviceHandle, commandId, buffer, size, 0));
}

int CRDSKDevBase::Execute(uint32_t commandId, VendorBlock& block) {
    return Execute(commandId, block.Data(), block.Size());
}

int CRDSKDevBase::SendVendorEnable(uint32_t setVersion, uint8_t transferMode) {
    // The enable travels as a request without a data block: code 20, the
    // handle, header length 24, no data, count 0, the set version as
    // selector, and the transfer mode of the last enable step.
    ProtocolRequest request{};
    request.code = static_cast<uint8_t>(kCmdVendorEnable);
    request.handle = m_deviceHandle;
    request.headerLength = kCommandRequestHeaderLength;
    request.data = nullptr;
    request.count = 0;
    request.selector = setVersion;
    request.transferMode = transferMode;
    return Execute(kCmdVendorEnable, &request, sizeof request);
}

// --- slots the vendor base does not support ------------------------------------

bool CRDSKDevBase::RDSK_ValidateUserPassword(const char*) {
    return false;
}
bool CRDSKDevBase::RDSK_UnlockUserPassword(const char*) {
    return false;
}
int CRDSKDevBase::RDSK_DeleteUserPassword(const char*) {
    return PasswordCode::kNotSupported;
}
bool CRDSKDevBase::RDSK_SetMasterUserNameWithPassword(const char*, const char*) {
    return false;
}
int CRDSKDevBase::RDSK_ChangeUserPassword(const char*, const char*) {
    return PasswordCode::kNotSupported;
}
bool CRDSKDevBase::RDSK_SetSAreaInfoStart(uint8_t, uint32_t) {
    return false;
}
bool CRDSKDevBase::RDSK_SetSAreaInfoEnd(const uint32_t*) {
    return false;
}
bool CRDSKDevBase::RDSK_SetSAreaInfoComplete(const uint8_t*) {
    return false;
}
bool CRDSKDevBase::RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>&) {
    return false;
}
bool CRDSKDevBase::RDSK_VUEnableCommand() {
    return false;
}
bool CRDSKDevBase::RDSK_InitTCGDevice() {
    return false;
}
bool CRDSKDevBase::RDSK_StartFingerPrintManagement() {
    return false;
}
bool CRDSKDevBase::RDSK_EndFingerPrintManagement() {
    return false;
}
bool CRDSKDevBase::RDSK_SetFingerPrintInfo(uint32_t, const char*) {
    return false;
}
bool CRDSKDevBase::RDSK_StartScanFingerPrint(uint32_t) {
    return false;
}
bool CRDSKDevBase::RDSK_GetFingerPrintStatus(uint32_t*) {
    return false;
}
bool CRDSKDevBase::RDSK_DeleteFingerPrint(uint32_t) {
    return false;
}
bool CRDSKDevBase::RDSK_UpdateFingerPrintInfo(DeviceStatusBlock*) {
    return false;
}
bool CRDSKDevBase::RDSK_CancelFingerPrintProc() {
    return false;
}
bool CRDSKDevBase::RDSK_FPSensorCalibration() {
    return false;
}
bool CRDSKDevBase::RDSK_FPGetTouch(uint32_t) {
    return false;
}
bool CRDSKDevBase::RDSK_FPGetCOSVersion(char*) {
    return false;
}
bool CRDSKDevBase::RDSK_EnableAuthority(uint32_t, const char*) {
    return false;
}
bool CRDSKDevBase::RDSK_UnlockRDSKWithUser(uint32_t, const char*) {
    return false;
}
bool CRDSKDevBase::RDSK_FPSetCCMKey() {
    return false;
}
bool CRDSKDevBase::RDSK_FPVerifyCCMKey() {
    return false;
}

// --- status and names ----------------------------------------------------------

bool CRDSKDevBase::RDSK_GetCurrentStatus(DeviceStatusBlock* status, RDSKModelHolder* model) {
    if (status == nullptr) return false;
    // Status page: 0 security state, 4 S-Area status, 16-23 S-Area version,
    // 32-35 family tag, 36-39 spec version (BCD, first byte least
    // significant), 40 bit 0 RSA flag.
    VendorBlock page;
    const int result = Execute(kCmdReadStatusBlock, page);
    if (result != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    status->securityState = page[0];
    status->sAreaStatus = page[4];
    std::memcpy(status->sAreaVersion, page.Data() + 16, sizeof status->sAreaVersion);
    std::memcpy(status->specVersion, page.Data() + 36, sizeof status->specVersion);

    const std::string tag = model != nullptr ? model->GetFamilyTag() : std::string();
    const bool relink = model != nullptr && model->IsRelinkRequired();

    uint32_t version = 0;
    if (IsPackedBcd(page.Data() + 36)) {
        version = uint32_t(page[36]) | uint32_t(page[37]) << 8 | uint32_t(page[38]) << 16 |
                  uint32_t(page[39]) << 24;
        if (version >= 0x010101) {
            // The family tag proves the page belongs to this model; a page of
            // another family gets no spec version, and its RSA flag is ignored.
            if (std::strncmp(reinterpret_cast<const char*>(page.Data() + 32), tag.c_str(), 4) == 0)
                status->rsaFlag = page[40] & 1;
            else
                std::memset(status->specVersion, 0, sizeof status->specVersion);
        }
    }
    status->versionSupported = version < 0x010400 ? 1 : 0;
    status->relinkFlag = relink ? 1 : 0;
    return true;
}

bool CRDSKDevBase::RDSK_GetMasterUserName(char* name) {
    if (name == nullptr) return false;
    VendorBlock page;  // bytes 16-143: the master user name
    if (Execute(kCmdReadUserNameBlock, page) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    // The drive's field may be full without a terminator: keep 127 bytes and
    // end them with a zero so that every reader finds the end of the name.
    std::memcpy(name, page.Data() + 16, 127);
    name[127] = '\0';
    return true;
}

bool CRDSKDevBase::RDSK_SetUserPassword(const char* password) {
    if (password == nullptr) return false;
    VendorBlock block;  // byte 0 = 2, the password at 272-303
    block[0] = 2;
    block.PutText(272, password, 32);
    if (Execute(kCmdWritePasswordBlock, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevBase::RDSK_SetMasterUserNameInFactoryMode(const char* name) {
    if (name == nullptr) return false;
    VendorBlock block;  // byte 0 = 1, the name at 16-143
    block[0] = 1;
    block.PutText(16, name, 128);
    if (Execute(kCmdWritePasswordBlock, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

// --- factory operations --------------------------------------------------------

bool CRDSKDevBase::RDSK_ChangeToFactoryMode() {
    VendorBlock block;  // byte 0 = 1
    block[0] = 1;
    if (Execute(kCmdWriteFactoryBlock, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevBase::RDSK_FactoryReset(const std::string& serial, const std::string& key,
                                     RDSKModelHolder* model) {
    if (model != nullptr && model->RequiresVUEnable() && !RDSK_VUEnableCommand()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failure to set VU enable command");
        return false;
    }
    // Factory block: byte 0 = 2, 16-35 serial number field, 64-71 the reset
    // key as a little-endian u64.
    VendorBlock block;
    block[0] = 2;

    // The key is hexadecimal text as strtoull reads it with base 16.
    const char* keyText = key.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(keyText, &end, 16);
    if (end == keyText) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "key is not proper");
        return false;
    }
    if (*end != '\0') {
        RDSK_DEVLOG(kModule, LOG_ERROR, "extra characters at end of input key");
        return false;
    }
    if (value == ~0ULL) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "output value is out of range");
        return false;
    }

    if (model != nullptr && model->UsesPaddedSerial()) block.Fill(16, ' ', 20);
    block.PutText(16, serial.c_str(), 20);
    block.PutLe64(64, static_cast<uint64_t>(value));

    if (Execute(kCmdWriteFactoryBlock, block) == 0) return true;
    RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    // Some drives take the reset only with an empty serial field.
    block.Fill(16, 0, 20);
    if (Execute(kCmdWriteFactoryBlock, block) == 0) return true;
    RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
    return false;
}

// --- S-Area image write and verification -----------------------------------------

bool CRDSKDevBase::RDSK_SetSAreaInfoWrite(uint32_t length, std::istream& file,
                                          UpdateProgressCallback progress, uint32_t diskValue) {
    // The image ends with its 8-byte version and the 258-byte SAreaInfoBlock,
    // which must start and end with the letter S.
    file.clear();
    file.seekg(-static_cast<std::streamoff>(kSAreaInfoSize), std::ios::end);
    // Until the block has been read whole and checked, none is kept: the
    // complete step refuses without one.
    m_sAreaInfo.assign(kSAreaInfoSize, 0);
    if (!file.read(reinterpret_cast<char*>(m_sAreaInfo.data()), kSAreaInfoSize) ||
        m_sAreaInfo.front() != 'S' || m_sAreaInfo.back() != 'S') {
        m_sAreaInfo.clear();
        return false;
    }

    if (length % kWritePiece != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "file size is not aligned");
        return false;
    }
    file.clear();
    file.seekg(0, std::ios::beg);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kWritePiece);
    } catch (const std::bad_alloc&) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Memory allocation failure");
        return false;
    }

    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area write start");
    const uint32_t pieces = length / kWritePiece;
    // About twenty reports; a small image reports after every piece.
    uint32_t interval = length / (kWritePiece * 20);
    if (interval == 0) interval = 1;
    for (uint32_t i = 0; i < pieces; ++i) {
        std::fill(buffer.begin(), buffer.end(), 0);
        file.read(reinterpret_cast<char*>(buffer.data()), kWritePiece);
        if (!file.good()) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "read file fail");
            return false;
        }
        // The first piece carries the disk value in the MBR's disk-signature field.
        if (i == 0) PutLe32(&buffer[kDiskValueOffset], diskValue);
        if (Execute(kCmdSAreaInfoWrite, buffer.data(), kWritePiece) != 0) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area write failed : loop count  " << i);
            return false;
        }
        if (progress && i % interval == 0) progress(50 * (i + 1) / pieces);
    }
    return true;
}

bool CRDSKDevBase::RDSK_SAreaInfoVerify(uint32_t length, std::istream& file,
                                        UpdateProgressCallback progress, uint32_t diskValue) {
    std::vector<uint8_t> fromFile;
    std::vector<uint8_t> fromDrive;
    try {
        fromFile.resize(kVerifyPiece);
        fromDrive.resize(kVerifyPiece);
    } catch (const std::bad_alloc&) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Memory allocation failure");
        return false;
    }
    file.clear();
    file.seekg(0, std::ios::beg);
    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area read start");
    const uint32_t pieces = length / kVerifyPiece;
    uint32_t interval = length / (kVerifyPiece * 20);
    if (interval == 0) interval = 1;
    for (uint32_t i = 0; i < pieces; ++i) {
        std::fill(fromFile.begin(), fromFile.end(), 0);
        std::fill(fromDrive.begin(), fromDrive.end(), 0);
        if (Execute(kCmdSAreaInfoVerify, fromDrive.data(), kVerifyPiece) != 0) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area read failure");
            return false;
        }
        file.read(reinterpret_cast<char*>(fromFile.data()), kVerifyPiece);
        if (!file.good()) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "File read failure");
            return false;
        }
        if (i == 0) PutLe32(&fromFile[kDiskValueOffset], diskValue);
        if (fromFile != fromDrive) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Verification failure");
            return false;
        }
        if (progress && i % interval == 0) progress(50 + 50 * (i + 1) / pieces);
    }
    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area verify done");
    return true;
}
