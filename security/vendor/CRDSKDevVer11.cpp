#include "security/vendor/CRDSKDevVer11.h"

#include "security/vendor/VendorBlock.h"
#include "settings/BuildSettings.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

const char kModule[] = "RDSKLIBv11";

// Steps of the S-Area control block (byte 0).
constexpr uint8_t kSAreaStart = 1;
constexpr uint8_t kSAreaEnd = 2;
constexpr uint8_t kSAreaComplete = 3;

constexpr uint32_t kMiB = 1048576;

}  // namespace

bool CRDSKDevVer11::RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) {
    VendorBlock block;  // byte 0 = 1, 16-19: length in MiB (little-endian), 32: mode
    block[0] = kSAreaStart;
    block.PutLe32(16, length / kMiB);
    block[32] = mode;
    if (Execute(kCmdSAreaInfoControl, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer11::RDSK_SetSAreaInfoEnd(const uint32_t*) {
    VendorBlock block;  // byte 0 = 2
    block[0] = kSAreaEnd;
    if (Execute(kCmdSAreaInfoControl, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer11::RDSK_SetSAreaInfoComplete(const uint8_t* version) {
    if (version == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
        return false;
    }
    // Only an image write of this set loads the info block that completes it.
    if (m_sAreaInfo.size() != 258) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info is not loaded");
        return false;
    }
    VendorBlock block;  // byte 0 = 3, 48-55: version, 56-313: SAreaInfoBlock
    block[0] = kSAreaComplete;
    block.PutBytes(48, version, 8);
    block.PutBytes(56, m_sAreaInfo.data(), m_sAreaInfo.size());
    if (Execute(kCmdSAreaInfoControl, block) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer11::RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>& key) {
    VendorBlock challenge;  // 0-31: the challenge
    if (Execute(kCmdReadSAreaWriteKeyInput, challenge) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area security key failed");
        return false;
    }
    // key = SHA-256(32-byte prefix || 32-byte challenge)
    // Sized for both parts up front: a growing vector would free a copy of
    // the built-in prefix unwiped.
    std::vector<uint8_t> message;
    message.reserve(64);
    message.assign(BuildSettings::kSAreaKeyPrefix, BuildSettings::kSAreaKeyPrefix + 32);
    message.insert(message.end(), challenge.Data(), challenge.Data() + 32);
    std::vector<uint8_t> digest(32, 0);
    Sha256OfBuffer(message, digest);
    if (key.size() < 32) key.resize(32);
    std::copy(digest.begin(), digest.end(), key.begin());
    SecureWipe(message.data(), message.size());
    SecureWipe(digest.data(), digest.size());
    return true;
}

bool CRDSKDevVer11::RDSK_VUEnableCommand() {
    // Set version 2 picks the second enable value; mode 3 sends the last step as DMA.
    if (SendVendorEnable(2, 3) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVer11::RDSK_SAreaInfoVerify(uint32_t, std::istream&, UpdateProgressCallback,
                                         uint32_t) {
    return true;
}
