/*
 * Sets up a drive object and answers for it, from cached data or by passing the call to its
 * security set. InitInfo must succeed first: it makes the protocol, then the model, stores the
 * record and identity, and finally has the security set chosen. Getters for status data copy under
 * the status mutex, which StoreStatus also holds while replacing that data; getters for the record
 * and the fixed identity fields take no lock. Password, user and fingerprint calls go straight to
 * the security set and fail when there is none.
 */
#include "device/drive/CRDSKev.h"

#include <cstring>

#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "RDSK_DEV";

// A zero-terminated text field read over at most its size.
std::string FieldText(const char* field, size_t size) {
    // A field filled to its last byte has no terminator, so the length is bounded by the field:
    // eight characters in an 8-byte field all count.
    return std::string(field, strnlen(field, size));
}

}  // namespace

CRDSKev::CRDSKev() : m_modelHolder(std::make_unique<RDSKModelHolder>()) {}

CRDSKev::~CRDSKev() {
    // The set and the model holder go while the protocol they use still exists.
    m_securitySet.reset();
    m_modelHolder.reset();
    m_protocol.reset();
}

// Replaces the protocol object, so it has to run before anything is built over the old one;
// InitInfo calls it ahead of the model and the security set.
bool CRDSKev::SetProtocol(int protocolKind, COSALIf* osal) {
    if (protocolKind == static_cast<int>(kProtocolKindSnt)) {
        // The counting wrapper keeps the number of calls sent to the drive, which tells whether
        // the status read during the set choice is still fresh enough to reuse.
        m_protocol = std::make_unique<CountingProtocol>(std::make_unique<CSNTProtocol>(osal));
        return true;
    }
    if (protocolKind == static_cast<int>(kProtocolKindSat)) {
        m_protocol = std::make_unique<CountingProtocol>(std::make_unique<CSATProtocol>(osal));
        return true;
    }
    RDSK_DEVLOG(kModule, LOG_ERROR, "Wrong protocol is detected " << protocolKind);
    return false;
}

bool CRDSKev::InitInfo(uint8_t index, const DeviceIdentity* identity, const DeviceRecord* record,
                       COSALIf* osal) {
    if (m_initialised) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK(" << unsigned(index) << ") is intialized doubly");
        return false;
    }
    if (identity == nullptr || record == nullptr || osal == nullptr) {
        RDSK_DEVLOG(kModule, LOG_CRITICAL,
                    "RDSK(" << unsigned(index) << ") is intialized with nullptr");
        return false;
    }
    if (!SetProtocol(static_cast<int>(identity->protocolKind), osal)) return false;
    const std::string model = FieldText(identity->modelText, sizeof identity->modelText);
    if (!m_modelHolder->CreateModel(model, static_cast<int>(identity->protocolKind))) return false;
    // Stored before SetUniqueOpr, which takes no arguments and so has only the members to work
    // from.
    m_index = index;
    m_record = *record;
    m_identity = *identity;
    if (!SetUniqueOpr()) return false;
    // Set last, so that only a complete initialisation makes a further call count as a double one.
    m_initialised = true;
    return true;
}

// A null rbuf replaces the status alone and leaves the RBuf field and its flag as they were. With
// an rbuf given, rbufRead false marks the new bytes as no drive text, and GetExtraVersionBytes
// then answers empty.
void CRDSKev::StoreStatus(const DeviceStatusBlock& status, const uint8_t* rbuf,
                          size_t rbufLength, bool rbufRead) {
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status = status;
    if (rbuf != nullptr) {
        // The copy stops at the field's size, so a longer buffer is cut off.
        std::memcpy(m_identity.rbufVersion, rbuf,
                    std::min(rbufLength, sizeof m_identity.rbufVersion));
        m_rbufRead = rbufRead;
    }
}

// Use this to read several status fields that must agree: separate getter calls lock separately,
// and a refresh may fall between them.
DeviceStatusBlock CRDSKev::GetStatusSnapshot() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status;
}

// --- cached data ---------------------------------------------------------------

void CRDSKev::SetUserName(const std::string& name) {
    // Changes the cached block only and sends nothing to the drive; the next StoreStatus
    // overwrites the name with the one in its block.
    std::lock_guard<std::mutex> guard(m_statusLock);
    SetStatusBlockUserName(m_status, name);
}

std::string CRDSKev::GetUserName() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return StatusBlockUserName(m_status);
}

DeviceSecurityState CRDSKev::GetSecurityState() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return static_cast<DeviceSecurityState>(m_status.securityState);
}

uint8_t CRDSKev::GetSAreaStatus() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status.sAreaStatus;
}

std::vector<uint8_t> CRDSKev::GetSAreaVersion() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_status.sAreaVersion);
    // The whole field is returned, zero bytes included, because it is handed out as raw bytes and
    // not as text.
    return std::vector<uint8_t>(bytes, bytes + sizeof m_status.sAreaVersion);
}

std::vector<uint8_t> CRDSKev::GetExtraVersionBytes() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    // No bytes, and so no drive code, until a refresh has read the RBuf text.
    if (!m_rbufRead) return {};
    return std::vector<uint8_t>(m_identity.rbufVersion,
                                m_identity.rbufVersion + sizeof m_identity.rbufVersion);
}

uint8_t CRDSKev::GetDeviceIndex() {
    return m_index;
}

uint64_t CRDSKev::GetDeviceHandle() {
    // The same number the device manager passed to the protocol as the handle when it read the
    // identity.
    return m_record.phynum;
}

std::string CRDSKev::GetDevicePath() {
    return m_record.DriveID;
}

std::string CRDSKev::GetDeviceInstanceId() {
    return m_record.InstanceId;
}

uint64_t CRDSKev::GetCapacity() {
    // In bytes: 1,000,000 blocks of 512 bytes give 512,000,000. Before InitInfo the identity is
    // all zeros and so is the result.
    return m_identity.capacityBlocks * m_identity.blockSize;
}

std::string CRDSKev::GetProductName() {
    // This is the text as the device manager left it, which for some M-series drives differs from
    // what the drive reported.
    return FieldText(m_identity.modelText, sizeof m_identity.modelText);
}

std::string CRDSKev::GetFirmwareRevision() {
    return FieldText(m_identity.firmwareRevision, sizeof m_identity.firmwareRevision);
}

std::string CRDSKev::GetBridgeVersion() {
    return FieldText(m_identity.bridgeFwVersion, sizeof m_identity.bridgeFwVersion);
}

std::string CRDSKev::GetSerialNumber() {
    return FieldText(m_identity.serialNumber, sizeof m_identity.serialNumber);
}

uint8_t CRDSKev::GetFingerPrintCount() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status.fingerprintCount;
}

std::string CRDSKev::GetFingerPrintName(uint8_t index) {
    // Indexes start at 0 and end at 3; 4 or more gives an empty name and never reaches the array.
    if (index > 3) return std::string();
    std::lock_guard<std::mutex> guard(m_statusLock);
    return FieldText(m_status.fingerprintNames[index], sizeof m_status.fingerprintNames[index]);
}

bool CRDSKev::IsRelinkRequired() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    // Any non-zero byte counts as set, here and in the two flag getters that follow.
    return m_status.relinkFlag != 0;
}

bool CRDSKev::IsDeviceVersionSupported() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status.versionSupported != 0;
}

bool CRDSKev::HasFingerPrintSensor() {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status.fingerprintSensor != 0;
}

bool CRDSKev::IsM10Model() {
    // An exact match, letter case included; it relies on the device manager having rewritten the
    // "KORVANE" spelling.
    return GetProductName() == "Korvane Roaming Disk M10";
}

bool CRDSKev::IsTCGModel() {
    // Needs no null check, unlike the security set: the constructor makes the holder and only the
    // destructor drops it.
    return m_modelHolder->IsTCGModel();
}

// --- forwarded to the security set ----------------------------------------------
// An initialised object always has a set; a failed InitInfo leaves one the
// device manager deletes at once, so the checks only keep a misuse from crashing.

bool CRDSKev::RDSK_ValidateUserPassword(const char* password) {
    // The forwarders do not take the status mutex; two commands are kept apart by the command
    // worker, which runs them one at a time.
    return m_securitySet && m_securitySet->RDSK_ValidateUserPassword(password);
}

bool CRDSKev::IsPasswordLockedOut() {
    // Ask right after a refused password, before another one is tried. Without a set the answer is
    // false, which reads as "not locked out".
    return m_securitySet && m_securitySet->IsPasswordLockedOut();
}

bool CRDSKev::RDSK_UnlockUserPassword(const char* password) {
    return m_securitySet && m_securitySet->RDSK_UnlockUserPassword(password);
}

bool CRDSKev::RDSK_SetMasterUserNameWithPassword(const char* name, const char* password) {
    return m_securitySet && m_securitySet->RDSK_SetMasterUserNameWithPassword(name, password);
}

bool CRDSKev::RDSK_SetUserPassword(const char* password) {
    return m_securitySet && m_securitySet->RDSK_SetUserPassword(password);
}

bool CRDSKev::RDSK_GetMasterUserName(char* name) {
    // Without a set the caller's buffer is left untouched, so its content counts only when the
    // result is true.
    return m_securitySet && m_securitySet->RDSK_GetMasterUserName(name);
}

bool CRDSKev::RDSK_SetMasterUserNameInFactoryMode(const char* name) {
    return m_securitySet && m_securitySet->RDSK_SetMasterUserNameInFactoryMode(name);
}

bool CRDSKev::RDSK_InitTCGDevice() {
    return m_securitySet && m_securitySet->RDSK_InitTCGDevice();
}

bool CRDSKev::RDSK_StartFingerPrintManagement() {
    return m_securitySet && m_securitySet->RDSK_StartFingerPrintManagement();
}

bool CRDSKev::RDSK_EndFingerPrintManagement() {
    return m_securitySet && m_securitySet->RDSK_EndFingerPrintManagement();
}

bool CRDSKev::RDSK_StartScanFingerPrint(uint32_t slot) {
    return m_securitySet && m_securitySet->RDSK_StartScanFingerPrint(slot);
}

bool CRDSKev::RDSK_GetFingerPrintStatus(uint32_t* status) {
    // As with the master user name, the status is not written when there is no set.
    return m_securitySet && m_securitySet->RDSK_GetFingerPrintStatus(status);
}

bool CRDSKev::RDSK_DeleteFingerPrint(uint32_t slot) {
    return m_securitySet && m_securitySet->RDSK_DeleteFingerPrint(slot);
}

bool CRDSKev::RDSK_CancelFingerPrintProc() {
    return m_securitySet && m_securitySet->RDSK_CancelFingerPrintProc();
}

bool CRDSKev::RDSK_FPSensorCalibration() {
    return m_securitySet && m_securitySet->RDSK_FPSensorCalibration();
}

bool CRDSKev::RDSK_FPGetTouch(uint32_t timeLimitSeconds) {
    return m_securitySet && m_securitySet->RDSK_FPGetTouch(timeLimitSeconds);
}

bool CRDSKev::RDSK_FPGetCOSVersion(char* version) {
    return m_securitySet && m_securitySet->RDSK_FPGetCOSVersion(version);
}

bool CRDSKev::RDSK_FPSetCCMKey() {
    return m_securitySet && m_securitySet->RDSK_FPSetCCMKey();
}

bool CRDSKev::RDSK_FPVerifyCCMKey() {
    return m_securitySet && m_securitySet->RDSK_FPVerifyCCMKey();
}

bool CRDSKev::RDSK_EnableAuthority(uint32_t user, const char* admin1Password) {
    return m_securitySet && m_securitySet->RDSK_EnableAuthority(user, admin1Password);
}

bool CRDSKev::RDSK_UnlockRDSKWithUser(uint32_t user, const char* password) {
    return m_securitySet && m_securitySet->RDSK_UnlockRDSKWithUser(user, password);
}

int CRDSKev::RDSK_DeleteUserPassword(const char* password) {
    // The two calls from here on answer with a password code instead of a bool, so a missing set
    // gets a code of its own and is not taken for a wrong password.
    if (!m_securitySet) return PasswordCode::kNotSupported;
    return m_securitySet->RDSK_DeleteUserPassword(password);
}

int CRDSKev::RDSK_ChangeUserPassword(const char* oldPassword, const char* newPassword) {
    if (!m_securitySet) return PasswordCode::kNotSupported;
    return m_securitySet->RDSK_ChangeUserPassword(oldPassword, newPassword);
}
