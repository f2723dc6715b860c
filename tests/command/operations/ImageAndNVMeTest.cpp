/*
 * Exercises image writes, the NVMe pass-through and the telemetry fetch on a single scripted
 * drive. An image write has to get past the security state, the key check and the unmounting of
 * the volumes before the drive records it, so an empty `imageCalls` shows that it stopped earlier.
 * Make builds the drive and the business object anew, but DiskArbitration is one instance for the
 * whole process and has to be cleared around each test. Pass-through results are checked through
 * captured standard output.
 */
#include <gtest/gtest.h>

#include "platform/diskarb/DiskArbitration.h"
#include "support/text/StringUtils.h"
#include "tests/command/operations/OperationsTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"

namespace {

// 32 different bytes, 0xA0 to 0xBF, so a shortened or reordered key would not compare equal.
std::vector<uint8_t> KeyBytes() {
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    return key;
}

// Drive 0 (disk4, security off, one mounted volume).
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { Make(2); }
    void TearDown() override { m_da.Clear(); }
    // Rebuilds the volumes and the drive for one security state. The returned reference, like any
    // earlier one from Drive(), is good only until the next Make.
    ScriptDrive& Make(int32_t state) {
        m_da.Clear();
        for (const char* disk : {"disk4", "disk4s1"}) m_da.AddDisk(disk, "dev-A");
        m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 1, 10, true, false});
        auto devices = std::make_unique<ScriptDeviceMgmt>();
        DriveSpec spec;
        spec.securityState = state;
        devices->Add(spec);
        m_bl = std::make_unique<OperationsBL>(std::move(devices));
        return m_bl->Devices().Drive(0);
    }
    ScriptDrive& Drive() { return m_bl->Devices().Drive(0); }
    // The length is passed apart from the key, so a test can state one that does not match. The
    // file need not exist, as the scripted drive never opens it.
    int32_t Write(int32_t command, const std::string& key, uint32_t length = 32) {
        return m_bl->ExecuteImageUpdate(command, 0, key, length, "/tmp/none.bin",
                                         [](uint32_t) {});
    }

    DiskArbitration& m_da = DiskArbitration::Instance();
    FakeSleeper m_sleeper;
    ScopedCapturingLogger m_log;
    std::unique_ptr<OperationsBL> m_bl;
    const std::string m_key = Base64Encode(KeyBytes());
};

TEST_F(ImageTest, ProtectedDrivesAreRefusedBeforeAnythingIsTouched) {
    for (int32_t state : {3, 4}) {
        Make(state);
        EXPECT_EQ(Write(6, m_key), 16);
        EXPECT_TRUE(Drive().imageCalls.empty());
        // The volume is still mounted, so the state is checked before any unmounting starts.
        EXPECT_TRUE(m_da.IsMounted("/Volumes/A1"));
    }
    // There is no drive 3, which gives 1 and not the 16 of a protected drive.
    EXPECT_EQ(m_bl->ExecuteImageUpdate(6, 3, m_key, 32, "x", {}), 1);
}

TEST_F(ImageTest, EachKindGetsItsOperationCheckAndDecrypt) {
    EXPECT_EQ(Write(5, m_key), 0);
    EXPECT_EQ(Write(6, m_key), 0);
    EXPECT_EQ(Write(7, ""), 0);
    const auto& calls = Drive().imageCalls;
    ASSERT_EQ(calls.size(), 3u);
    // Command 5 arrives as "bb", 6 as "fw" and 7 as "sarea". The firmware write goes without the
    // version check, and the S-Area write without a decrypt function.
    EXPECT_EQ(calls[0].kind, "bb");
    EXPECT_TRUE(calls[0].versionCheck);
    EXPECT_TRUE(calls[0].decrypt);
    EXPECT_EQ(calls[0].key, KeyBytes());
    EXPECT_EQ(calls[1].kind, "fw");
    EXPECT_FALSE(calls[1].versionCheck);
    EXPECT_TRUE(calls[1].decrypt);
    EXPECT_EQ(calls[2].kind, "sarea");
    EXPECT_TRUE(calls[2].versionCheck);
    EXPECT_FALSE(calls[2].decrypt);
    EXPECT_FALSE(m_da.IsMounted("/Volumes/A1"));
    // 8 is none of the three image commands, so it fails even with a good key.
    EXPECT_EQ(Write(8, m_key), 1);
    const std::vector<uint8_t> key = KeyBytes();
    // Neither the raw key bytes nor their Base64 form may appear in the log.
    EXPECT_FALSE(m_log->ContainsSecret(std::string(key.begin(), key.end())));
    EXPECT_FALSE(m_log->Contains(m_key));
}

TEST_F(ImageTest, EncryptedImagesNeedExactlyAThirtyTwoByteKey) {
    const std::vector<uint8_t> shortKey(16, 1), longKey(48, 1);
    struct Case {
        const char* name;
        std::string key;
        uint32_t length;
    };
    // The decoded key and the stated length must both be 32: the two length rows fail although
    // `m_key` itself is right.
    const std::vector<Case> cases = {
        {"empty", "", 32},
        {"16 bytes", Base64Encode(shortKey), 32},
        {"48 bytes", Base64Encode(longKey), 32},
        {"length 16", m_key, 16},
        {"length 64", m_key, 64},
        {"not Base64", "!!!!", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(5, c.key, c.length), 1);
        EXPECT_EQ(Write(6, c.key, c.length), 1);
        EXPECT_EQ(Write(7, c.key, c.length), 0);  // the S-Area image has no key
    }
    // Command 7 wrote in every case, so the list is not empty; no entry may come from the
    // encrypted kinds.
    for (const auto& call : Drive().imageCalls) EXPECT_EQ(call.kind, "sarea");
}

TEST_F(ImageTest, ARefusedImageIsTriedOnceMoreAfterHalfASecond) {
    // One refusal: the first attempt fails, 500 ms pass and the second succeeds.
    Drive().imageRefusals = 1;
    EXPECT_EQ(Write(5, m_key), 0);
    EXPECT_EQ(m_sleeper.Sleeps(), std::vector<uint32_t>{500});
    // Two refusals use up both attempts and give 16. The pause follows each refused attempt, the
    // last one included, so this write adds two sleeps to the one before. The two writes make four
    // image calls together.
    Drive().imageRefusals = 2;
    EXPECT_EQ(Write(7, m_key), 16);
    EXPECT_EQ(m_sleeper.Sleeps(), (std::vector<uint32_t>{500, 500, 500}));
    EXPECT_EQ(Drive().imageCalls.size(), 4u);
}

TEST_F(ImageTest, VolumesThatStayMountedStopTheWrite) {
    // Differs from the volume Make mounts only in the last flag, which keeps it from being
    // unmounted; the write then ends with 11.
    m_da.Mount(DAMountedVolume{"/Volumes/A1", "disk4s1", false, 1, 10, true, true});
    EXPECT_EQ(Write(5, m_key), 11);
    EXPECT_TRUE(Drive().imageCalls.empty());
}

TEST_F(ImageTest, PassThroughPrintsTheCompletionAndFailsOnAnErrorStatus) {
    ScriptDrive& drive = Drive();
    struct Case {
        uint32_t dw3;
        int32_t code;
        const char* statusLines;
    };
    // In an NVMe completion, dword 3 holds the phase tag in bit 16, the status code in bits 17 to
    // 24 and the code type in bits 25 to 27. The first row sets just the phase tag and so counts
    // as success; 0x0B << 17 reads back as code 0xb, and 2 << 25 as type 2.
    const std::vector<Case> cases = {
        {0x00010000, 0, "Status Code     : 0x0\nStatus Code Type: 0x0\n"},
        {0x00020000 | (0x0B << 17), 1, "Status Code     : 0xb\nStatus Code Type: 0x0\n"},
        {uint32_t(2) << 25, 1, "Status Code     : 0x0\nStatus Code Type: 0x2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dw3);
        // Dwords are laid out with the lowest byte first, so 0x78, 0x56, 0x34, 0x12 must print as
        // 0x12345678.
        drive.nvmeCompletion = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 1, 0, 0, 0,
                                uint8_t(c.dw3), uint8_t(c.dw3 >> 8), uint8_t(c.dw3 >> 16),
                                uint8_t(c.dw3 >> 24)};
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_bl->SendNVMePassThrough(0, 1, 4096, "/tmp/x", 0x06, 1, 10, 11, 12, 13, 14, 15),
                  c.code);
        char dw3[16];
        std::snprintf(dw3, sizeof dw3, "0x%08x", c.dw3);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("CQE DW 0        : 0x12345678\nCQE DW 1        : 0x00000000\n"
                              "CQE DW 2        : 0x00000001\nCQE DW 3        : ") +
                      dw3 + "\n" + c.statusLines);
    }
    // The submission entry: dwords 0, 1 and 10-15, the rest zero.
    ASSERT_EQ(drive.nvmeCommand.size(), 64u);
    // The arguments 10 to 15 equal the index of the dword they belong in, so a shifted field would
    // show. Only the low byte of each dword is compared, which holds these small values.
    for (size_t dw = 0; dw < 16; ++dw) {
        const uint32_t expected = dw == 0 ? 6 : dw == 1 ? 1 : dw >= 10 ? uint32_t(dw) : 0;
        EXPECT_EQ(drive.nvmeCommand[dw * 4], expected) << dw;
    }
}

TEST_F(ImageTest, RefusedPassThroughAndTelemetryGiveOne) {
    testing::internal::CaptureStdout();
    // 1000 is not a multiple of 512, so the command is refused; the next line fails because there
    // is no drive 5. Neither may print a completion.
    EXPECT_EQ(m_bl->SendNVMePassThrough(0, 1, 1000, "/tmp/x", 6, 0, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(m_bl->SendNVMePassThrough(5, 1, 4096, "/tmp/x", 6, 0, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(m_bl->RunDeviceFileOperation(0, "/tmp/t.bin"), 0);
    Drive().telemetryAnswer = false;
    EXPECT_EQ(m_bl->RunDeviceFileOperation(0, "/tmp/t.bin"), 1);
    EXPECT_EQ(m_bl->RunDeviceFileOperation(4, "/tmp/t.bin"), 1);
}

}  // namespace
