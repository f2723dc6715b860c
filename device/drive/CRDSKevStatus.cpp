// The drive object's security set choice, status refresh, bridge-board
// version rule, default names, RBuf read and relink.

#include <cstring>

#include "device/drive/CRDSKev.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "support/logging/LogMacros.h"

namespace {

// Chooses which security set talks to the drive and keeps the cached status up to date.
// SetUniqueOpr reads the status once with a first set, then picks the final one by model, spec
// version and RSA flag, and it has to run before a refresh can succeed. RDSK_UpdateCurrentStatus
// may reuse that first reading, then fills in the user name, reads the RBuf and checks the bridge
// version and S-Area state. Some of those checks do not fail the refresh but change the security
// state to "needs update". The result goes into the cache through StoreStatus.
constexpr char kModule[] = "RDSK_DEV";
// Same packing as SpecVersionValue: bytes 01 01 01 00 give 0x00010101 and just reach this limit,
// while 00 01 01 00 give 0x00010100 and stay below it.
constexpr uint32_t kSpecVersion111 = 0x010101;
constexpr size_t kBridgeVersionCompared = 12;
constexpr uint32_t kRelinkBlock = 512;

// The spec version as one value (first byte least significant), when every
// byte is packed BCD.
bool SpecVersionValue(const DeviceStatusBlock& status, uint32_t& value) {
    value = 0;
    for (int i = 3; i >= 0; --i) {
        const uint8_t byte = status.specVersion[i];
        // Both halves of each byte must be decimal digits: 0x19 passes, 0x1A does not. BCD keeps
        // the order of the numbers, so the combined values can be compared as plain integers.
        if ((byte >> 4) > 9 || (byte & 0x0F) > 9) return false;
        value = value << 8 | byte;
    }
    return true;
}

// Byte-wise comparison as unsigned characters over at most n characters,
// stopping at the first difference or NUL.
int CompareText(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace

// A version that is not valid BCD counts as older than 1.1.1, so callers fall back to the older
// behaviour instead of stopping.
bool SpecVersionAtLeast111(const DeviceStatusBlock& status) {
    uint32_t value = 0;
    return SpecVersionValue(status, value) && value >= kSpecVersion111;
}

// Each set gets a raw protocol pointer that m_protocol continues to own. A kind outside the
// enumeration falls through to a null result, which SetUniqueOpr checks for.
std::unique_ptr<CRDSKDevBase> CRDSKev::MakeSecuritySet(SecuritySetKind kind) {
    IRDSKProtocolInterface* protocol = m_protocol.get();
    const uint64_t handle = m_record.phynum;
    switch (kind) {
        case SecuritySetKind::StatusReader:
            return std::make_unique<CRDSKDevBase>(protocol, handle);
        case SecuritySetKind::Ver10:
            return std::make_unique<CRDSKDevVer10>(protocol, handle);
        case SecuritySetKind::Ver11Hash:
            return std::make_unique<CRDSKDevVer11Hash>(protocol, handle);
        case SecuritySetKind::Ver11RSA:
            return std::make_unique<CRDSKDevVer11RSA>(protocol, handle);
        case SecuritySetKind::Tcg: {
            // Its constructor runs the TCG discovery; the drive's identity is
            // the one the device manager read moments before.
            auto set = std::make_unique<CRDSKDevVerTCG>(protocol, handle, m_identity);
            if (m_firstSightSinceStart) set->ResetStackAtFirstRefresh();
            return set;
        }
    }
    return nullptr;
}

bool CRDSKev::SetUniqueOpr() {
    m_chosenSetStatus.reset();
    // The call counter is taken before the set is built, because a constructor may already talk to
    // the drive. An unchanged counter later means the status did not come from the drive.
    const uint64_t callsBefore = m_protocol ? m_protocol->Calls() : 0;
    m_securitySet = MakeSecuritySet(m_modelHolder->IsTCGModel() ? SecuritySetKind::Tcg
                                                                : SecuritySetKind::StatusReader);
    if (!m_securitySet) return false;

    DeviceStatusBlock status{};
    if (m_securitySet->RDSK_GetCurrentStatus(&status, m_modelHolder.get())) {
        // Kept only when the drive gave it: the set's construction or its
        // read went through the protocol.
        const uint64_t callsAfter = m_protocol ? m_protocol->Calls() : 0;
        if (callsAfter != callsBefore) {
            m_chosenSetStatus = status;
            m_chosenSetStatusCalls = callsAfter;
        }
    } else {
        // When the status cannot be read, the model holder may still supply a product name for an
        // incomplete device. Without one, the set is dropped, so later operations that test
        // m_securitySet refuse to run.
        std::string product;
        if (!m_modelHolder->SetIncompleteModel(product)) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Error to get status");
            m_securitySet.reset();
            return false;
        }
        RDSK_DEVLOG(kModule, LOG_ERROR, "Making a incomplete device to proceed");
        std::memset(m_identity.modelText, 0, sizeof m_identity.modelText);
        SetIdentityText(m_identity.modelText, sizeof m_identity.modelText, product);
    }

    // A TCG model keeps the set it was read with. For the others the first set was just a reader
    // and is replaced by the one that fits the drive.
    if (!m_modelHolder->IsTCGModel()) {
        m_securitySet.reset();
        SecuritySetKind kind = SecuritySetKind::Ver10;
        // The version is tested before the RSA flag, so an older drive gets the 1.0 set whatever
        // its flag says. A status still all zero after a failed read also lands here.
        if (!SpecVersionAtLeast111(status)) {
            RDSK_DEVLOG(kModule, LOG_INFO, "Version1.0 command is supported");
        } else if (status.rsaFlag != 0) {
            kind = SecuritySetKind::Ver11RSA;
            RDSK_DEVLOG(kModule, LOG_INFO, "Version1.1(RSA) command is supported");
        } else {
            kind = SecuritySetKind::Ver11Hash;
            RDSK_DEVLOG(kModule, LOG_INFO, "Version1.1(Hash) command is supported");
        }
        m_securitySet = MakeSecuritySet(kind);
        if (!m_securitySet) return false;
    }
    StoreStatus(status, nullptr, 0);
    return true;
}

bool CRDSKev::RDSK_UpdateCurrentStatus() {
    if (!m_securitySet) return false;
    DeviceStatusBlock status{};
    // The refresh right after the enumeration: the set choice has just read
    // the same status, and nothing went to the drive since.
    const bool chosenSetStatusCurrent =
        m_chosenSetStatus && m_protocol && m_protocol->Calls() == m_chosenSetStatusCalls;
    if (chosenSetStatusCurrent) status = *m_chosenSetStatus;
    // The kept status serves one refresh at most. It is dropped whether or not it was used, so a
    // later refresh reads from the drive.
    m_chosenSetStatus.reset();
    if (!chosenSetStatusCurrent &&
        !m_securitySet->RDSK_GetCurrentStatus(&status, m_modelHolder.get())) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Error to get status");
        bool rbufRead = false;
        {
            std::lock_guard<std::mutex> guard(m_statusLock);
            rbufRead = m_rbufRead;
        }
        if (!rbufRead) RDSK_DEVLOG(kModule, LOG_ERROR, "No drive code: the RBuf was not read");
        return false;
    }

    const uint8_t state = status.securityState;
    // Only these three states have a user name to ask for. If the request fails, the cached name
    // is set to the default and the refresh ends before StoreStatus, so the rest of the new status
    // is not stored.
    if (state == kSecurityOff || state == kSecurityUnlocked || state == kSecurityLocked) {
        if (!RDSK_GetMasterUserName(status.userName)) {
            const std::string name = GetDefaultName();
            SetUserName(name);
            RDSK_DEVLOG(kModule, LOG_ERROR, "Error to get masterinfo");
            return false;
        }
        // Whatever the set wrote, the field ends within its 128 bytes.
        status.userName[sizeof status.userName - 1] = '\0';
    }
    // The default name is used when the drive gave an empty one, and also in the two states
    // without an activated or registered user, whatever the field holds.
    if (StatusBlockUserName(status).empty() || state == kSecurityNotActivated ||
        state == kSecurityNotRegistered)
        SetStatusBlockUserName(status, GetDefaultName());

    const uint32_t rbufSize = m_modelHolder->GetRBufSize();
    std::vector<uint8_t> rbuf(rbufSize, 0);
    // A failed read does not end the refresh: the state becomes "needs update" and the flag passed
    // to StoreStatus tells that the buffer was not filled by the drive.
    const bool rbufRead = RDSK_GetDeviceRBuf(rbuf.data(), rbufSize);
    if (!rbufRead) {
        RDSK_DEVLOG(kModule, LOG_ERROR,
                    "Invalid Rbuf state : " << m_modelHolder->GetModelIndex());
        RDSK_DEVLOG(kModule, LOG_ERROR, "No drive code: the RBuf read failed");
        status.securityState = kSecurityNeedsUpdate;
    }
    // This check and the next one come after the state has been used to fetch the name. Moved up,
    // they would overwrite the state and the name request would be skipped.
    if (!IsBBVersionValid(m_identity)) {
        RDSK_DEVLOG(kModule, LOG_ERROR,
                    "Invalid bridge board FW state : " << m_modelHolder->GetModelIndex());
        status.securityState = kSecurityNeedsUpdate;
    }
    if (!m_modelHolder->IsSAreaStatusValid(status.sAreaStatus))
        status.securityState = kSecurityNeedsUpdate;

    StoreStatus(status, rbuf.data(), rbuf.size(), rbufRead);
    return true;
}

bool CRDSKev::IsBBVersionValid(const DeviceIdentity& identity) const {
    const std::string defaultVersion = m_modelHolder->GetDefaultBridgeFwVersion();
    // An empty default version means there is nothing to compare with, so the drive passes.
    if (defaultVersion.empty()) return true;
    // One byte longer than the field and zeroed, so the copy is terminated even when the field is
    // filled to its end. The log line needs that too.
    char drive[sizeof identity.bridgeFwVersion + 1] = {};
    std::memcpy(drive, identity.bridgeFwVersion, sizeof identity.bridgeFwVersion);
    if (CompareText(drive, defaultVersion.c_str(), kBridgeVersionCompared) > 0) return true;
    RDSK_DEVLOG(kModule, LOG_ERROR, "Dev BB is older than default. Something wrong: " << drive);
    return false;
}

std::string CRDSKev::GetDefaultName() {
    static const char* const kModelWords[] = {"M50 Rugged", "M50", "M40 Rugged",
                                              "M40 Sense",  "M40", "M35"};
    const std::string product = GetProductName();
    // The whole product name has to match, so a longer model word is not mistaken for the shorter
    // one it begins with, and the order of the list does not matter.
    for (const char* word : kModelWords)
        if (product == std::string("Korvane Roaming Disk ") + word)
            return std::string("Korvane ") + word;
    RDSK_DEVLOG(kModule, LOG_ERROR, "Unknown modelname is observed");
    return "Korvane U";
}

bool CRDSKev::RDSK_GetDeviceRBuf(uint8_t* buffer, uint32_t size) {
    if (buffer == nullptr) {
        RDSK_DEVLOG(kModule, LOG_INFO, "Invalid FW Version");
        return false;
    }
    // The buffer may be larger than the model's RBuf but not smaller; the command is then sent
    // with the caller's size, not the model's.
    if (size < m_modelHolder->GetRBufSize()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Invalid rbuf size");
        return false;
    }
    if (!m_protocol ||
        m_protocol->ExecuteCommandById(m_record.phynum, kCmdReadRBuf, buffer, size, 0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failed");
        return false;
    }
    return true;
}

OSALStatus CRDSKev::RelinkBridge() {
    if (!m_protocol) return kOsalBadParameter;
    uint8_t block[kRelinkBlock] = {};
    const OSALStatus status =
        m_protocol->ExecuteCommandById(m_record.phynum, kCmdBridgeRelink, block, sizeof block, 0);
    // A TCG drive re-attaches by itself after the unlock; the command's own
    // status is still worth a line when it failed.
    if (status != kOsalSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Relink command failed with status " << status);
    // For a TCG model the caller sees success even when the command failed; for the others the
    // command's status is passed on. A missing protocol object is reported for both.
    if (m_modelHolder->IsTCGModel()) return kOsalSuccess;
    return status;
}
