// What the vendor sets leave behind in freed memory. Every heap block this
// program frees is searched, while a test asks for it, for the bytes of a
// secret before it goes back to the allocator: a password, or the digest of
// a password that the drive accepts as well as the password itself.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/osal/COSALIf.h"
#include "device/protocol/CSATProtocol.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "settings/BuildSettings.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

// The bytes searched for; no allocation happens while a block is searched.
struct FreedScan {
    std::atomic<bool> armed{false};
    uint8_t needle[64] = {};
    size_t needleSize = 0;
    std::atomic<int> hits{0};
};

FreedScan g_scan;

void ScanBeforeFree(void* block) {
    if (block == nullptr || !g_scan.armed.load()) return;
    const size_t size = malloc_usable_size(block);
    if (size >= g_scan.needleSize &&
        memmem(block, size, g_scan.needle, g_scan.needleSize) != nullptr)
        ++g_scan.hits;
}

void* Allocate(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Searches every block freed during its lifetime for one secret.
class ScopedFreedScan {
public:
    ScopedFreedScan(const uint8_t* secret, size_t size) {
        std::memcpy(g_scan.needle, secret, size);
        g_scan.needleSize = size;
        g_scan.hits = 0;
        g_scan.armed = true;
    }
    ~ScopedFreedScan() { g_scan.armed = false; }
    int Hits() const { return g_scan.hits.load(); }
};

// The drive's side is not searched: the emulated drive holds the secrets it
// was sent in memory of its own, which is not what these tests look at.
class ScanPausingProtocol : public IRDSKProtocolInterface {
public:
    explicit ScanPausingProtocol(IRDSKProtocolInterface& drive) : m_drive(drive) {}
    OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId, void* buffer, uint32_t size,
                                  uint64_t extra) override {
        const bool armed = g_scan.armed.exchange(false);
        const OSALStatus status = m_drive.ExecuteCommandById(handle, commandId, buffer, size, extra);
        g_scan.armed = armed;
        return status;
    }
    OSALStatus SecurityCommand(uint64_t, bool, uint8_t, uint16_t, void*, uint32_t) override {
        return kOsalBadParameter;
    }
    OSALStatus GetDeviceInfo(uint64_t, ProtocolRequest*, uint32_t) override {
        return kOsalBadParameter;
    }
    OSALStatus IdentifyDevice(uint64_t, void*, uint32_t) override { return kOsalBadParameter; }

private:
    IRDSKProtocolInterface& m_drive;
};

// An OS layer that takes every command and moves no data.
class SilentOsal : public COSALIf {
public:
    bool GetDeviceRecord(int, DeviceRecord&) override { return false; }
    int ScanDevice(DeviceRecord*, int) override { return 0; }
    OSALStatus SendSCSICommand(uint64_t, const uint8_t*, uint8_t, void*, uint64_t, uint8_t,
                               uint32_t, uint8_t*, uint8_t) override {
        return kOsalSuccess;
    }
    int SendNVMeCommand(const std::wstring&, const uint8_t*, uint32_t, void*, uint32_t, uint8_t,
                        uint32_t, uint8_t*, uint32_t, uint32_t) override {
        return kOsalCallFailed;
    }
    int CommitNVMeFirmware(const std::wstring&) override { return kOsalCallFailed; }
};

}  // namespace

// The program's allocation functions: the usual ones, with the search in front of free.
void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}

namespace {

using Flavour = VendorSecurityEngine::Flavour;
using HashFreedTest = Ver11Fixture<CRDSKDevVer11Hash, Flavour::V11Hash>;

TEST_F(HashFreedTest, NoDigestOfThePasswordIsLeftInFreedMemory) {
    const char* const password = "correct horse battery staple";
    m_engine.SetPassword(password);
    const std::vector<uint8_t> page = Page();
    // inner = SHA-256(password field || salt): with it and any later
    // challenge the drive unlocks, so it is as secret as the password.
    uint8_t message[48] = {};
    std::memcpy(message, password, std::strlen(password));
    std::memcpy(message + 32, &page[48], 16);
    uint8_t inner[32];
    SHA256(message, sizeof message, inner);

    struct Case {
        const char* name;
        const uint8_t* secret;
        size_t size;
    };
    for (const Case& c : {Case{"inner digest", inner, sizeof inner},
                          Case{"password and salt", message, sizeof message}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> digest(32, 0);
        {
            ScopedFreedScan scan(c.secret, c.size);
            ASSERT_TRUE(m_set.CalculateHashedPassword(password, digest));
            EXPECT_EQ(scan.Hits(), 0);
        }
        EXPECT_EQ(digest, OracleDigest(password, &page[48], &page[0]));
    }
}

// The S-Area write key hashes the built-in prefix with the drive's challenge.
TEST_F(HashFreedTest, NoCopyOfTheSAreaKeyPrefixIsLeftInFreedMemory) {
    std::vector<uint8_t> key(32, 0);
    {
        ScopedFreedScan scan(BuildSettings::kSAreaKeyPrefix, sizeof BuildSettings::kSAreaKeyPrefix);
        ASSERT_TRUE(m_set.RDSK_CalculateSAreaWriteAuthKey(key));
        EXPECT_EQ(scan.Hits(), 0);
    }
    EXPECT_NE(key, std::vector<uint8_t>(32, 0));
}

// Every slot of the RSA set encrypts the password; none leaves it behind.
class RsaFreedTest : public ::testing::Test {
protected:
    RsaFreedTest()
        : m_engine(Flavour::V11Rsa), m_drive(m_engine), m_protocol(m_drive), m_set(&m_protocol, 7) {}

    VendorSecurityEngine m_engine;
    EngineProtocol m_drive;
    ScanPausingProtocol m_protocol;
    CRDSKDevVer11RSA m_set;
};

TEST_F(RsaFreedTest, NoPasswordIsLeftInFreedMemory) {
    const std::string password = "correct horse battery staple";
    const std::string next = "tr0ub4dor&3 is not a passphrase";
    const char* const name = "Master";
    for (const std::string& secret : {password, next}) {
        SCOPED_TRACE(secret.size());
        m_engine.SetPassword("");
        ScopedFreedScan scan(reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
        ASSERT_TRUE(m_set.RDSK_SetUserPassword(password.c_str()));
        ASSERT_TRUE(m_set.RDSK_ValidateUserPassword(password.c_str()));
        ASSERT_TRUE(m_set.RDSK_UnlockUserPassword(password.c_str()));
        ASSERT_TRUE(m_set.RDSK_SetMasterUserNameWithPassword(name, password.c_str()));
        ASSERT_EQ(m_set.RDSK_ChangeUserPassword(password.c_str(), next.c_str()), 0);
        ASSERT_EQ(m_set.RDSK_DeleteUserPassword(next.c_str()), 0);
        EXPECT_EQ(scan.Hits(), 0);
    }
}

// A trusted send of a partial block goes through a padded copy on the heap.
TEST(DeviceFreedTest, PaddedCopyOfAPartialBlockIsWiped) {
    SilentOsal osal;
    CSATProtocol protocol(&osal);
    std::vector<uint8_t> packet(100);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(0x80 + i);
    {
        ScopedFreedScan scan(packet.data(), 48);
        ASSERT_EQ(protocol.SecurityCommand(1, true, 0x01, 0x0001, packet.data(), 100), 0);
        ASSERT_EQ(protocol.SecurityCommand(1, false, 0x01, 0x0001, packet.data(), 100), 0);
        EXPECT_EQ(scan.Hits(), 0);
    }
}

TEST_F(HashFreedTest, TheSearchFindsAnUnwipedSecret) {
    const uint8_t secret[32] = {0x5A, 0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    ScopedFreedScan scan(secret, sizeof secret);
    { std::vector<uint8_t> copy(secret, secret + sizeof secret); }
    EXPECT_EQ(scan.Hits(), 1);
}

}  // namespace
