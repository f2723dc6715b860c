// What the security sets and the command road leave behind in freed memory.
// Every heap block this program frees is searched, while a test asks for it,
// for the bytes of a secret before it goes back to the allocator: a password,
// or the digest of a password that the drive accepts as well as the password
// itself.
#include <gtest/gtest.h>
#include <json/json.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "command/manager/BLManager.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/osal/COSALIf.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/DriveFarm.h"
#include "platform/diskarb/DiskArbitration.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/RDSKDataStoreLayout.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "settings/BuildSettings.h"
#include "support/crypto/SecureWipe.h"
#include "support/text/WipingText.h"
#include "tests/command/WxTestEnvironment.h"
#include "tests/common/BoundedWait.h"
#include "tests/common/FreedMemoryScan.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

// With the sanitizers' hook every freed block is searched there; without it
// this program's delete searches what goes through it.
void ScanBeforeFree(void* block) {
    if (kEveryFreeIsSearched || block == nullptr) return;
    freedscan::SearchBlock(block, malloc_usable_size(block));
}

void* Allocate(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// The drive's side is not searched: the emulated drive holds the secrets it
// was sent in memory of its own, which is not what these tests look at.
class ScanPausingProtocol : public IRDSKProtocolInterface {
public:
    explicit ScanPausingProtocol(IRDSKProtocolInterface& drive) : m_drive(drive) {}
    OSALStatus ExecuteCommandById(uint64_t handle, uint32_t commandId, void* buffer, uint32_t size,
                                  uint64_t extra) override {
        PausedFreedScan pause;
        return m_drive.ExecuteCommandById(handle, commandId, buffer, size, extra);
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
        : m_engine(Flavour::V11Rsa),
          m_drive(m_engine),
          m_protocol(m_drive),
          m_set(&m_protocol, 7) {}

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
        ScopedFreedScan scan(secret.data(), secret.size());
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

// The wiping text the command road carries passwords in: no block it ever
// held keeps a byte of them, through growth, copies, moves and clearing.
TEST(WipingTextFreed, LeavesNothingBehindWhenItGrowsIsCopiedOrGoes) {
    const std::string secret = "a passphrase long enough to grow twice over";
    // The first bytes alone: a block left behind when the text grew holds only a part.
    ScopedFreedScan scan(secret.data(), 12);
    {
        WipingText grown;
        for (char c : secret) grown.Append(c);
        // Compared in place: a std::string made for the comparison would leave a copy.
        EXPECT_TRUE(grown.size() == secret.size() &&
                    std::memcmp(grown.c_str(), secret.data(), secret.size()) == 0);
        WipingText copy(grown);
        WipingText assigned("short");
        assigned = copy;
        EXPECT_TRUE(assigned == grown);
        WipingText moved(std::move(copy));
        EXPECT_TRUE(copy.empty());
        assigned = std::move(moved);
        EXPECT_TRUE(std::strcmp(assigned.c_str(), secret.c_str()) == 0);
        grown.Clear();
        EXPECT_TRUE(grown.empty());
        EXPECT_STREQ(grown.c_str(), "");
    }
    EXPECT_EQ(scan.Hits(), 0);
    // The same steps with std::string leave the secret behind: the search sees them.
    ScopedFreedScan control(secret.data(), 12);
    {
        std::string grown;
        for (char c : secret) grown.push_back(c);
    }
    EXPECT_GE(control.Hits(), 1);
}

// The command road's search sees what jsoncpp frees with free(), not only
// what goes through delete: a command parsed the plain way leaves the
// password behind, and the search finds it.
TEST(CommandRoadSearch, FindsThePasswordThatAPlainParseOfACommandLeaves) {
    if (!kEveryFreeIsSearched)
        GTEST_SKIP() << "blocks freed with free() are searched only under the sanitizers";
    const char* const password = "correct horse battery staple";
    std::string text;
    text.reserve(256);
    text.append(R"({"CommandDetails":{"CommandID":4,"CommandData":{"Password":")");
    text.append(password);
    text.append(R"("}}})");
    {
        ScopedFreedScan scan(password, std::strlen(password));
        {
            Json::Value root;
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, nullptr));
        }
        EXPECT_GE(scan.Hits(), 1);
    }
    SecureWipe(&text[0], text.size());
}

// An OS layer over the farm's that stops the search while the emulated
// drive runs a command: the drive keeps what it was sent in memory of its own.
class ScanPausingOsal : public COSALIf {
public:
    explicit ScanPausingOsal(COSALIf& osal) : m_osal(osal) {}
    bool GetDeviceRecord(int index, DeviceRecord& out) override {
        PausedFreedScan pause;
        return m_osal.GetDeviceRecord(index, out);
    }
    int ScanDevice(DeviceRecord* records, int maxRecords) override {
        PausedFreedScan pause;
        return m_osal.ScanDevice(records, maxRecords);
    }
    OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                               uint64_t size, uint8_t direction, uint32_t timeout, uint8_t* sense,
                               uint8_t senseLength) override {
        PausedFreedScan pause;
        return m_osal.SendSCSICommand(handle, cdb, cdbLength, buffer, size, direction, timeout,
                                      sense, senseLength);
    }
    int SendNVMeCommand(const std::wstring& path, const uint8_t* entry, uint32_t entrySize,
                        void* buffer, uint32_t size, uint8_t direction, uint32_t timeout,
                        uint8_t* completion, uint32_t completionSize, uint32_t flags) override {
        PausedFreedScan pause;
        return m_osal.SendNVMeCommand(path, entry, entrySize, buffer, size, direction, timeout,
                                      completion, completionSize, flags);
    }
    int CommitNVMeFirmware(const std::wstring& path) override {
        PausedFreedScan pause;
        return m_osal.CommitNVMeFirmware(path);
    }

private:
    COSALIf& m_osal;
};

// A page's password commands through the command manager, the worker, the
// business logic and the drive objects onto emulated drives: no block freed
// on the way, nor when the manager goes, holds the password.
class CommandRoadFreedTest : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "correct horse battery staple";
    static constexpr const char* kNewPassword = "tr0ub4dor&3 is not a passphrase";

    void SetUp() override {
        if (!kEveryFreeIsSearched)
            GTEST_SKIP() << "blocks freed with free() are searched only under the sanitizers";
        DiskArbitration::Instance().Clear();
        FarmDrive& locked = m_farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash);
        locked.vendor->SetUserName("Owner");
        locked.vendor->SetSecurityState(2);
        locked.vendor->SetPassword(kPassword);
        locked.vendor->Reconnect();
        FarmDrive& sensor = m_farm.AddTcgNvme("Korvane Roaming Disk M40 Sense");
        CSNTProtocol protocol(&m_farm.osal);
        CRDSKDevVerTCG set(&protocol, sensor.drive->Handle());
        ASSERT_TRUE(set.RDSK_InitTCGDevice());
        sensor.tcg->DataStore()[RDSKDataStoreLayout::kSAreaStatusOffset] = 1;
        ASSERT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode("Owner"));
        ASSERT_TRUE(set.RDSK_SetUserPassword(kPassword));
        m_sensor = &sensor;

        BLManager::SetLogicFactoryForTesting(
            [this] { return std::make_unique<CRDSKBL>(std::make_unique<CDeviceMgmt>(&m_osal)); });
        m_manager = BLManager::GetInstance();
        ASSERT_EQ(Send(0, "").value, 0);
        ASSERT_EQ(m_manager->GetDevCount(), 2);
    }
    void TearDown() override {
        BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        DiskArbitration::Instance().Clear();
    }

    // Sends the command as a page does, from a text the test wipes once the
    // result is in, and waits for its one result.
    RecordingPage::Received Send(int commandId, const std::string& data) {
        std::string text;
        text.reserve(512);
        text.append(R"({"CommandDetails":{"CommandID":)");
        text.append(std::to_string(commandId));
        text.append(R"(,"CommandData":{)");
        text.append(data);
        text.append("}}}");
        const size_t before = m_page.Drain().size();
        RecordingPage::Received received{-1, -1, false, 0, 0};
        if (m_manager->SendCommand(text, m_destination)) {
            EXPECT_TRUE(PollUntil([&] { return m_page.Drain().size() > before; }))
                << "no result for command " << commandId;
            if (m_page.Drain().size() > before) received = m_page.Drain().back();
        } else {
            ADD_FAILURE() << "command " << commandId << " refused";
        }
        SecureWipe(&text[0], text.size());
        return received;
    }
    // The data members of a password command, in a text the test wipes.
    static std::string Data(const std::string& head, const char* password,
                            const char* key = "Password") {
        std::string data;
        data.reserve(256);
        data.append(head);
        data.append("\"");
        data.append(key);
        data.append("\":\"");
        data.append(password);
        data.append("\"");
        return data;
    }

    DriveFarm m_farm;
    ScanPausingOsal m_osal{m_farm.osal};
    FarmDrive* m_sensor = nullptr;
    BLManager* m_manager = nullptr;
    RecordingPage m_page;
    RDSKEventTarget m_destination = RDSKEventDestination::Make(&m_page);
};

TEST_F(CommandRoadFreedTest, NoPasswordIsLeftInFreedMemoryByAnUnlockAChangeOrAnEnrolment) {
    struct Step {
        const char* name;
        int commandId;
        const char* head;
        const char* password;
        const char* newPassword;  // or null
        int expectedId;
    };
    const Step steps[] = {
        {"unlock", 4, R"("DiskNumber":0,)", kPassword, nullptr, 4},
        {"password change", 3, R"("DiskNumber":0,"Mode":128,)", kPassword, kNewPassword, 2},
        {"fingerprint enrolment", 3, R"("DiskNumber":1,"Mode":48,)", kPassword, nullptr, 2},
        {"password change back", 3, R"("DiskNumber":0,"Mode":128,)", kNewPassword, kPassword, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ScopedFreedScan scan(kPassword, std::strlen(kPassword), kNewPassword,
                             std::strlen(kNewPassword));
        std::string data = Data(step.head, step.password);
        if (step.newPassword != nullptr) {
            std::string more = Data(",", step.newPassword, "NewPassword");
            data.append(more);
            SecureWipe(&more[0], more.size());
        }
        const RecordingPage::Received result = Send(step.commandId, data);
        SecureWipe(&data[0], data.size());
        EXPECT_EQ(result.id, step.expectedId);
        EXPECT_EQ(result.value, 0);
        EXPECT_EQ(scan.Hits(), 0) << "freed during the command";
    }
    // What the worker or the manager still held goes with the manager.
    ScopedFreedScan scan(kPassword, std::strlen(kPassword), kNewPassword,
                         std::strlen(kNewPassword));
    BLManager::ReleaseInstance();
    EXPECT_EQ(scan.Hits(), 0) << "freed when the manager went";
}

}  // namespace
