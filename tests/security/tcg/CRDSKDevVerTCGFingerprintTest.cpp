// The fingerprint operations of the TCG security set against the emulated
// sensor (security protocol F0h) and the Opal engine that keeps the names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/model/RDSKModelHolder.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "tests/common/TcgSetRig.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Hex;
using Calls = std::vector<std::string>;

namespace {

const std::vector<uint8_t> kUser[4] = {Hex("00 00 00 09 00 03 00 01"), Hex("00 00 00 09 00 03 00 02"),
                                       Hex("00 00 00 09 00 03 00 03"), Hex("00 00 00 09 00 03 00 04")};

// A drive of the model with the sensor, set up and named "Owner", with no
// fingerprint enrolled.
class TcgFingerprint : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(model.CreateModel("Roaming Disk M40 Sense", 1));
        ASSERT_TRUE(model.HasFingerPrintSensor());
        rig.Build();
        ASSERT_TRUE(Set().RDSK_InitTCGDevice());
        rig.Calls();
        rig.sensor.ClearCommands();
        rig.log->Clear();
    }
    CRDSKDevVerTCG& Set() { return rig.Set(); }
    DeviceStatusBlock Status() {
        DeviceStatusBlock status{};
        EXPECT_TRUE(Set().RDSK_GetCurrentStatus(&status, &model));
        return status;
    }
    // Reads the status until it reports 'end', as the command layer does;
    // the reported codes in order.
    std::vector<uint32_t> PollUntil(uint32_t end, int limit = 50) {
        std::vector<uint32_t> reported;
        for (int i = 0; i < limit; ++i) {
            uint32_t status = 0xFFFFFFFF;
            EXPECT_TRUE(Set().RDSK_GetFingerPrintStatus(&status));
            if (status != 0) reported.push_back(status);
            if (status == end) break;
        }
        return reported;
    }

    std::vector<uint32_t> SleepsSince(size_t count) const {
        const std::vector<uint32_t> all = rig.sleeper.Sleeps();
        return std::vector<uint32_t>(all.begin() + long(count), all.end());
    }

    TcgSetRig rig;
    RDSKModelHolder model;
};

TEST_F(TcgFingerprint, EnrolFourRenameDeleteOneDeleteAll) {
    rig.sensor.ScriptScan({15, 0x10, 0x10, 0x11, 0x12, 0x40});
    for (uint32_t slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_TRUE(Set().RDSK_StartScanFingerPrint(slot));
        // the start block: the slot, little-endian, in 8 bytes, sub-command 1
        EXPECT_EQ(rig.sensor.Commands().back().subCommand, 1);
        EXPECT_EQ(rig.sensor.Commands().back().data,
                  (std::vector<uint8_t>{uint8_t(slot), 0, 0, 0, 0, 0, 0, 0}));
        // 15 right after the start and the repeated 0x10 report no change
        EXPECT_EQ(PollUntil(0x40), (std::vector<uint32_t>{0x10, 0x11, 0x12, 0x40}));
        EXPECT_TRUE(rig.engine.AuthorityEnabled(kUser[slot]));
    }
    // The refresh names the new slots "Fingerprint n" on the drive.
    DeviceStatusBlock status = Status();
    EXPECT_EQ(status.fingerprintSensor, 1);
    EXPECT_EQ(status.fingerprintCount, 4);
    for (int slot = 0; slot < 4; ++slot) {
        const std::string expected = "Fingerprint " + std::to_string(slot + 1);
        EXPECT_STREQ(status.fingerprintNames[slot], expected.c_str());
        EXPECT_EQ(rig.engine.UserCommonName(slot + 1), expected);
    }

    // Rename slot 1 in a management session (no password on the drive).
    ASSERT_TRUE(Set().RDSK_StartFingerPrintManagement());
    ASSERT_TRUE(Set().RDSK_SetFingerPrintInfo(1, "Left thumb"));
    ASSERT_TRUE(Set().RDSK_EndFingerPrintManagement());
    rig.Calls();
    EXPECT_STREQ(Status().fingerprintNames[1], "Left thumb");
    EXPECT_EQ(rig.Calls(),
              (Calls{"StartSession LockingSP Anybody", "DataStore.Get", "User1.Get", "User1.Get",
                     "User2.Get", "User2.Get", "User3.Get", "User3.Get", "User4.Get", "User4.Get",
                     "EndSession"}));

    // Delete slot 2: sub-command 2, then the wait; the refresh clears its name.
    rig.sensor.ClearCommands();
    ASSERT_TRUE(Set().RDSK_DeleteFingerPrint(2));
    EXPECT_EQ(rig.sensor.Commands()[0].subCommand, 2);
    EXPECT_EQ(rig.sensor.Commands()[0].data, Hex("02 00 00 00 00 00 00 00"));
    EXPECT_FALSE(rig.engine.AuthorityEnabled(kUser[2]));
    status = Status();
    EXPECT_EQ(status.fingerprintCount, 3);
    EXPECT_EQ(status.fingerprintNames[2][0], 0);
    EXPECT_EQ(rig.engine.UserCommonName(3), "");

    // Delete all, as the drive object does: every slot in turn.
    for (uint32_t slot = 0; slot < 4; ++slot) EXPECT_TRUE(Set().RDSK_DeleteFingerPrint(slot));
    status = Status();
    EXPECT_EQ(status.fingerprintCount, 0);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(rig.engine.UserCommonName(slot + 1), "");
    EXPECT_TRUE(rig.sleeper.Sleeps().empty());
}

TEST_F(TcgFingerprint, StatusWordsAreReportedOnChangeAndKeptWhole) {
    ASSERT_TRUE(Set().RDSK_StartScanFingerPrint(0));
    rig.sensor.ScriptScan({});  // status reads now answer the sensor's word as it is
    struct Step {
        uint64_t word;
        uint32_t reported;
    };
    const Step steps[] = {
        {15, 0},                      // right after the start: no change
        {0x0000000100000008ull, 8},   // a whole 64-bit value, its low 32 bits reported
        {0x0000000000000008ull, 8},   // differs from the last word in its upper half
        {0x0000000000000008ull, 0},   // the same again
        {0x40, 0x40},
    };
    for (const Step& step : steps) {
        // put the word on the sensor: a cancel-style finish with no busy reads
        rig.sensor.SetBusyReads(1, step.word);
        std::vector<uint8_t> cancel(512);
        ASSERT_EQ(rig.sensor.IfSend(0xF0, 5, cancel), EngineResult::Ok);
        uint32_t status = 0xFFFFFFFF;
        ASSERT_TRUE(Set().RDSK_GetFingerPrintStatus(&status));
        EXPECT_EQ(status, step.reported) << std::hex << step.word;
    }
    EXPECT_TRUE(rig.log->Contains("FP Status: 0x100000008"));
}

TEST_F(TcgFingerprint, WaitForTheEndOfASensorCommand) {
    struct Case {
        const char* name;
        uint32_t busyReads;
        uint64_t busyWord;
        bool ok;
        uint32_t reads;
    };
    const Case cases[] = {
        {"done at once", 0, 0, true, 1},
        {"two busy reads", 2, 0x41, true, 3},
        {"0x40 with an upper byte is not done", UINT32_MAX, 0x0100000000000040ull, false, 300},
        {"never done", UINT32_MAX, 0x41, false, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.sensor.SetBusyReads(c.busyReads, c.busyWord);
        const uint32_t before = rig.sensor.StatusReads();
        const size_t sleeps = rig.sleeper.Sleeps().size();
        rig.log->Clear();
        EXPECT_EQ(Set().RDSK_DeleteFingerPrint(0), c.ok);
        EXPECT_EQ(rig.sensor.StatusReads() - before, c.reads);
        EXPECT_EQ(SleepsSince(sleeps), std::vector<uint32_t>(c.reads - 1, 100));
        EXPECT_EQ(rig.log->Contains("30 seconds time out"), !c.ok);
    }
    // cancel: 512 zero bytes, the same wait; 0x42 ends it
    rig.sensor.SetBusyReads(0);
    rig.sensor.ClearCommands();
    EXPECT_TRUE(Set().RDSK_CancelFingerPrintProc());
    EXPECT_EQ(rig.sensor.Commands()[0].data, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(rig.sensor.StatusWord(), FingerprintSensor::kCancelled);
    // a refused status read ends the wait at once
    rig.sensor.FailSubCommand(3);
    EXPECT_FALSE(Set().RDSK_DeleteFingerPrint(0));
    EXPECT_TRUE(rig.log->Contains("Failed to send command"));
}

TEST_F(TcgFingerprint, ResultBlocks) {
    struct Case {
        const char* name;
        uint16_t subCommand;
        std::vector<uint8_t> data;
        bool ok;
        const char* line;
    };
    const Case cases[] = {
        {"calibration done", 7, {1}, true, nullptr},
        {"calibration failed with 2", 7, {2, 0, 0, 0}, false,
         "Command is success, but failed to operate with error2"},
        {"set CCM key done", 9, {1}, true, nullptr},
        {"verify CCM key failed with -1", 10, {0xFF, 0xFF, 0xFF, 0xFF}, false,
         "Command is success, but failed to operate with error-1"},
        {"touch", 8, {1}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.sensor.SetResultData(c.subCommand, c.data);
        rig.log->Clear();
        bool ok = false;
        switch (c.subCommand) {
            case 7: ok = Set().RDSK_FPSensorCalibration(); break;
            case 8: ok = Set().RDSK_FPGetTouch(30); break;
            case 9: ok = Set().RDSK_FPSetCCMKey(); break;
            default: ok = Set().RDSK_FPVerifyCCMKey(); break;
        }
        EXPECT_EQ(ok, c.ok);
        if (c.line != nullptr) {
            EXPECT_TRUE(rig.log->Contains(c.line));
        }
        EXPECT_EQ(rig.sensor.Commands().back().subCommand, 6);
    }

    // The parser alone, on hand-made blocks.
    const std::vector<uint8_t> calibrated = Hex("07 00 01 00 01 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(CRDSKDevVerTCG::ParseResult(calibrated.data(), 7, nullptr));
    EXPECT_FALSE(CRDSKDevVerTCG::ParseResult(calibrated.data(), 5, nullptr));
    struct Version {
        uint16_t length;
        size_t copied;
    };
    for (const Version v : {Version{12, 10}, Version{3, 3}, Version{0, 0}}) {
        std::vector<uint8_t> block = Hex("04 00 00 00 41 42 43 44 45 46 47 48 49 4A");
        block[2] = uint8_t(v.length);
        char out[12];
        std::memset(out, '.', sizeof(out));
        EXPECT_TRUE(CRDSKDevVerTCG::ParseResult(block.data(), 4, out));
        EXPECT_EQ(std::string(out, 12), std::string("ABCDEFGHIJ").substr(0, v.copied) +
                                            std::string(12 - v.copied, '.'));
        EXPECT_TRUE(CRDSKDevVerTCG::ParseResult(block.data(), 4, nullptr));
    }
}

TEST_F(TcgFingerprint, ResultsOfOtherCommandsAreSkippedAndTheWaitIsBounded) {
    // While waiting for 9, two blocks of 8 come first.
    rig.sensor.SetResultDelay(2, 8);
    const size_t sleeps = rig.sleeper.Sleeps().size();
    EXPECT_TRUE(Set().RDSK_FPSetCCMKey());
    EXPECT_EQ(SleepsSince(sleeps), std::vector<uint32_t>(2, 100));

    // A touch that never comes: 300 reads, then the cancel with its own wait.
    rig.sensor.SetResultDelay(UINT32_MAX);
    rig.sensor.ClearCommands();
    rig.log->Clear();
    EXPECT_FALSE(Set().RDSK_FPGetTouch(30));
    EXPECT_EQ(rig.sensor.ResultReads(), 3u + 300u);
    EXPECT_TRUE(rig.log->Contains("30 seconds time out, Need to be reconnected"));
    EXPECT_TRUE(rig.log->Contains("Failed to get result"));
    const auto& commands = rig.sensor.Commands();
    EXPECT_EQ(commands.front().subCommand, 8);
    bool cancelled = false;
    for (const auto& command : commands) cancelled |= command.send && command.subCommand == 5;
    EXPECT_TRUE(cancelled);
    // a shorter limit reads fewer times
    const uint32_t before = rig.sensor.ResultReads();
    EXPECT_FALSE(Set().RDSK_FPGetTouch(5));
    EXPECT_EQ(rig.sensor.ResultReads() - before, 50u);
}

TEST_F(TcgFingerprint, CosVersionAndRefusedCommands) {
    rig.sensor.SetCosVersion("COS-2.17-LONG");
    char version[11] = {};
    EXPECT_TRUE(Set().RDSK_FPGetCOSVersion(version));
    EXPECT_STREQ(version, "COS-2.17-L");
    struct Case {
        uint16_t subCommand;
        const char* line;
    };
    for (const Case c : {Case{4, "Failed to send COS Ver cmd"},
                         Case{7, "Failed to send Calibration cmd"},
                         Case{8, "Failed to send get Finger Touch cmd"}}) {
        rig.sensor.FailSubCommand(c.subCommand);
        rig.log->Clear();
        switch (c.subCommand) {
            case 4: EXPECT_FALSE(Set().RDSK_FPGetCOSVersion(version)); break;
            case 7: EXPECT_FALSE(Set().RDSK_FPSensorCalibration()); break;
            default: EXPECT_FALSE(Set().RDSK_FPGetTouch(30)); break;
        }
        EXPECT_TRUE(rig.log->Contains(c.line));
    }
    rig.sensor.FailSubCommand(1);
    EXPECT_FALSE(Set().RDSK_StartScanFingerPrint(0));
}

TEST_F(TcgFingerprint, RefreshMakesNamesAgreeWithTheEnabledFlags) {
    // Only User3 enabled, with an empty name; User1 disabled but still named.
    rig.engine.SetUserEnabled(3, true);
    ASSERT_TRUE(Set().RDSK_StartFingerPrintManagement());
    ASSERT_TRUE(Set().RDSK_SetFingerPrintInfo(0, "stale"));
    const std::string name32(32, 'x');
    ASSERT_TRUE(Set().RDSK_SetFingerPrintInfo(3, name32.c_str()));
    ASSERT_TRUE(Set().RDSK_EndFingerPrintManagement());
    rig.engine.SetUserEnabled(4, true);

    DeviceStatusBlock status = Status();
    EXPECT_EQ(status.fingerprintCount, 2);
    EXPECT_STREQ(status.fingerprintNames[2], "Fingerprint 3");
    EXPECT_EQ(rig.engine.UserCommonName(3), "Fingerprint 3");
    EXPECT_EQ(status.fingerprintNames[0][0], 0);
    EXPECT_EQ(rig.engine.UserCommonName(1), "");
    // a 32-byte name keeps its terminating zero in the block
    EXPECT_EQ(std::string(status.fingerprintNames[3]), name32);

    // A refresh that cannot read a name stops there; the status still succeeds.
    rig.engine.FailMethodCall(2, 0x3F);  // DataStore.Get, User1.Get, then User1's name
    DeviceStatusBlock partial{};
    EXPECT_TRUE(Set().RDSK_GetCurrentStatus(&partial, &model));
    EXPECT_TRUE(rig.log->Contains("Failed to get common name for user 0"));
    EXPECT_EQ(partial.fingerprintCount, 0);
}

TEST_F(TcgFingerprint, NamesNeedNoPasswordButOnlyTheManagementSession) {
    // protection on: the names are still Anybody's to set
    ASSERT_TRUE(Set().RDSK_SetUserPassword("pw"));
    rig.Calls();
    ASSERT_TRUE(Set().RDSK_StartFingerPrintManagement());
    EXPECT_TRUE(Set().RDSK_SetFingerPrintInfo(2, "Right index"));
    EXPECT_TRUE(Set().RDSK_EndFingerPrintManagement());
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Anybody", "User3.Set", "EndSession"}));
    EXPECT_EQ(rig.engine.UserCommonName(3), "Right index");
    // without the session the name write is refused on the host
    EXPECT_FALSE(Set().RDSK_SetFingerPrintInfo(2, "x"));
    EXPECT_TRUE(rig.log->Contains("failed to set finger print name at 2 x"));
    EXPECT_EQ(rig.Exchanges(), 0u);
}

}  // namespace
