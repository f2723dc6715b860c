// S-Area images, factory mode and the PSID revert of the TCG security set:
// the vendor blocks and chunks the image travels in, the DataStore marks and
// the sessions around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "device/model/RDSKModelHolder.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "tests/common/TcgSetRig.h"
#include "tests/common/TcgTestBytes.h"

using tcgtest::Hex;
using Calls = std::vector<std::string>;

namespace {

// An S-Area file: the image (bytes i * 7 mod 251), then the 8-byte version
// and the 258-byte info block framed by 'S'.
std::string SAreaFile(size_t imageBytes, char last = 'S') {
    std::string file(imageBytes, '\0');
    for (size_t i = 0; i < imageBytes; ++i) file[i] = char((i * 7) % 251);
    file += "V0.0.1.V";
    std::string info(258, 'i');
    info.front() = 'S';
    info.back() = last;
    return file + info;
}

class TcgSArea : public ::testing::Test {
protected:
    void SetUp() override {
        rig.Build();
        ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
        rig.Calls();
        rig.log->Clear();
    }
    CRDSKDevVerTCG& Set() { return rig.Set(); }
    uint8_t SAreaStatus() { return rig.engine.DataStore()[3]; }

    TcgSetRig rig;
    std::vector<unsigned> progress;
    UpdateProgressCallback report = [this](unsigned percent) { progress.push_back(percent); };
};

TEST_F(TcgSArea, WholeUpdateInModeZero) {
    const uint32_t length = 3u << 20;
    std::istringstream file(SAreaFile(length));
    const std::string before = file.str();
    const uint8_t version[8] = {'V', '1', '.', '2', '.', '3', '.', 'V'};

    // start (write): the MSID session, S-Area status 0, the vendor start block
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoStart(1, length));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "DataStore.Set"}));
    EXPECT_EQ(rig.sArea.AnnouncedMiB(), 3u);
    EXPECT_EQ(rig.sArea.StartKind(), 1);
    EXPECT_EQ(SAreaStatus(), 0);
    EXPECT_TRUE(rig.engine.SessionOpen());

    // write: 96 chunks of 32768 bytes, the disk value in the first only
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoWrite(length, file, report, 0x12345678));
    EXPECT_EQ(rig.sArea.ChunkSizes(), std::vector<uint32_t>(96, 32768));
    std::string expected = before.substr(0, length);
    std::memcpy(&expected[440], "\x78\x56\x34\x12", 4);
    EXPECT_EQ(rig.sArea.Image(), std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(file.str(), before);
    // the single-precision percentages: 24, 49, 74 and 99 never occur
    ASSERT_EQ(progress.size(), 96u);
    EXPECT_EQ(progress.front(), 1u);
    EXPECT_EQ(progress.back(), 100u);
    for (unsigned skipped : {24u, 49u, 74u, 99u})
        EXPECT_EQ(std::count(progress.begin(), progress.end(), skipped), 0) << skipped;
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 25u), 1);
    EXPECT_EQ(rig.Exchanges(), 0u);  // the chunks are vendor commands, not ComPackets

    // end: the vendor end block and the end of the session
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoEnd(nullptr));
    EXPECT_EQ(rig.Calls(), (Calls{"EndSession"}));
    EXPECT_FALSE(rig.engine.SessionOpen());

    // verification: nothing is sent, and the set says it compares nothing
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoStart(0, length));
    ASSERT_TRUE(Set().RDSK_SAreaInfoVerify(length, file, report, 0x12345678));
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoEnd(nullptr));
    EXPECT_TRUE(rig.log->Contains("S-Area verification is not supported by this set"));
    EXPECT_EQ(rig.Exchanges(), 0u);

    // complete: the vendor block with version and info, then status 1 and the version
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoComplete(version));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "StartTransaction",
                                  "DataStore.Set", "DataStore.Set", "Commit", "EndSession"}));
    EXPECT_EQ(rig.sArea.Controls(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(rig.sArea.Completed());
    EXPECT_EQ(std::string(rig.sArea.Version().begin(), rig.sArea.Version().end()), "V1.2.3.V");
    EXPECT_EQ(std::string(rig.sArea.Info().begin(), rig.sArea.Info().end()),
              before.substr(length + 8));
    EXPECT_EQ(SAreaStatus(), 1);
    EXPECT_EQ(std::string(&rig.engine.DataStore()[4], &rig.engine.DataStore()[4] + 8),
              "V1.2.3.V");
    EXPECT_FALSE(rig.log->ContainsSecret(rig.engine.GetConfig().msid));
}

TEST_F(TcgSArea, ChunkingAndItsFailures) {
    struct Case {
        const char* name;
        uint32_t length;
        size_t fileImage;  // image bytes actually in the file
        uint32_t failChunk;
        bool ok;
        std::vector<uint32_t> chunks;
        std::vector<unsigned> progress;
        const char* line;
    };
    const Case cases[] = {
        {"40000 bytes", 40000, 40000, UINT32_MAX, true, {32768, 7232}, {81, 100}, nullptr},
        {"chunk refused after 65536 bytes", 131072, 131072, 2, false, {32768, 32768}, {25, 50},
         "S-Area write failed, file pos : 65536"},
        {"image ends early", 131072, 70000 - 266, UINT32_MAX, false, {32768, 32768}, {25, 50},
         "S-Area image ends early, file pos : 65536"},
        {"length 0", 0, 1000, UINT32_MAX, true, {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        rig.log->Clear();
        rig.sArea.FailChunk(c.failChunk);
        ASSERT_TRUE(Set().RDSK_SetSAreaInfoStart(1, 1u << 20));
        std::istringstream file(SAreaFile(c.fileImage));
        EXPECT_EQ(Set().RDSK_SetSAreaInfoWrite(c.length, file, report, 0), c.ok);
        EXPECT_EQ(rig.sArea.ChunkSizes(), c.chunks);
        EXPECT_EQ(progress, c.progress);
        if (c.line != nullptr) {
            EXPECT_TRUE(rig.log->Contains(c.line));
        }
        // the session stays open after a failed write; the end closes it
        EXPECT_TRUE(rig.engine.SessionOpen());
        EXPECT_TRUE(Set().RDSK_SetSAreaInfoEnd(nullptr));
        EXPECT_FALSE(rig.engine.SessionOpen());
    }
}

TEST_F(TcgSArea, RefusalsBeforeAndAroundTheImage) {
    // An info block that does not end with 'S': refused before anything is sent.
    ASSERT_TRUE(Set().RDSK_SetSAreaInfoStart(1, 1u << 20));
    rig.Calls();
    std::istringstream bad(SAreaFile(65536, 'X'));
    EXPECT_FALSE(Set().RDSK_SetSAreaInfoWrite(65536, bad, report, 0));
    EXPECT_TRUE(rig.sArea.ChunkSizes().empty());
    EXPECT_TRUE(Set().RDSK_SetSAreaInfoEnd(nullptr));

    // A refused vendor start ends the session the TCG step opened.
    rig.sArea.FailControl(1);
    rig.Calls();
    EXPECT_FALSE(Set().RDSK_SetSAreaInfoStart(1, 1u << 20));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "DataStore.Set", "EndSession"}));
    EXPECT_EQ(SAreaStatus(), 0);
    rig.sArea.FailControl(0);

    // A completion without a version sends nothing; status stays 0.
    const size_t controls = rig.sArea.Controls().size();
    EXPECT_FALSE(Set().RDSK_SetSAreaInfoComplete(nullptr));
    EXPECT_TRUE(rig.log->Contains("RDSK spec version failed"));
    EXPECT_EQ(rig.sArea.Controls().size(), controls);
    EXPECT_EQ(rig.Exchanges(), 0u);

    // A completion whose version write is refused aborts: status stays 0.
    const uint8_t version[8] = {'V', '9', '9', '9', '9', '9', '9', 'V'};
    rig.engine.FailMethodCall(1, 0x3F);
    EXPECT_FALSE(Set().RDSK_SetSAreaInfoComplete(version));
    EXPECT_TRUE(rig.log->Contains("failed to set sarea version"));
    EXPECT_EQ(SAreaStatus(), 0);
    EXPECT_EQ(rig.engine.DataStore()[4], 0);
    const Calls calls = rig.Calls();
    EXPECT_EQ(calls[calls.size() - 2], "Abort");

    // The key and vendor-enable slots answer at once.
    std::vector<uint8_t> key;
    EXPECT_TRUE(Set().RDSK_CalculateSAreaWriteAuthKey(key));
    EXPECT_FALSE(Set().RDSK_VUEnableCommand());
    EXPECT_EQ(rig.Exchanges(), 0u);
}

// The MBR-table transport splits the image so that no ComPacket passes the
// MaxComPacketSize the drive announced; a drive that takes 32 KiB gets
// the chunks of 32662 bytes unchanged.
TEST(TcgSAreaMbr, ChunksFollowMaxComPacketSize) {
    struct Case {
        uint32_t maxComPacketSize;
        uint32_t chunk;
    };
    for (const Case c : {Case{65536, 32662}, Case{16896, 16790}, Case{2048, 1942},
                         Case{2000, 1430}}) {
        SCOPED_TRACE(c.maxComPacketSize);
        TcgOpalEngine::Config config;
        config.maxComPacketSize = c.maxComPacketSize;
        config.mbrSize = 1u << 20;
        TcgSetRig rig(config);
        rig.Build();
        ASSERT_TRUE(rig.Set().RDSK_InitTCGDevice());
        EXPECT_EQ(rig.Set().MbrChunkSize(), c.chunk);
        std::istringstream file(SAreaFile(100000));
        ASSERT_TRUE(rig.Set()._StartSAreaInfoViaTCG());
        ASSERT_TRUE(rig.Set()._UpdateSAreaViaTCG(100000, file, nullptr, 0xA1B2C3D4));
        ASSERT_TRUE(rig.Set()._EndSAreaInfoViaTCG());
        EXPECT_EQ(rig.engine.OversizedPackets(), 0u);
        std::string expected = SAreaFile(100000).substr(0, 100000);
        std::memcpy(&expected[440], "\xD4\xC3\xB2\xA1", 4);
        EXPECT_EQ(std::vector<uint8_t>(rig.engine.Mbr().begin(), rig.engine.Mbr().begin() + 100000),
                  std::vector<uint8_t>(expected.begin(), expected.end()));
        size_t sets = 0;
        for (const std::string& call : rig.engine.CallNames()) sets += call == "MBR.Set";
        EXPECT_EQ(sets, (100000 + c.chunk - 1) / c.chunk);
    }
}

// ---------------------------------------------------------------- factory

TEST_F(TcgSArea, FactoryModeAndPsidRevert) {
    // mode 2 (a user registered) back to 1
    ASSERT_TRUE(Set().RDSK_SetMasterUserNameInFactoryMode("Owner"));
    rig.Calls();
    ASSERT_TRUE(Set().RDSK_ChangeToFactoryMode());
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1", "DataStore.Set", "EndSession"}));
    EXPECT_EQ(rig.engine.DataStore()[2], 1);
    EXPECT_EQ(rig.engine.DataStore()[16], 'O');  // the name stays

    // with protection on it fails at the session start
    ASSERT_TRUE(Set().RDSK_SetUserPassword("pw"));
    rig.Calls();
    EXPECT_FALSE(Set().RDSK_ChangeToFactoryMode());
    EXPECT_TRUE(rig.log->Contains("Failed to start session"));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession LockingSP Admin1 !01"}));

    // a wrong PSID reverts nothing
    EXPECT_FALSE(Set().RDSK_FactoryReset("serial", "not the psid", nullptr));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession AdminSP PSID !01"}));
    EXPECT_TRUE(rig.engine.MbrEnabled());

    // the PSID: Revert, and no end of session after it
    const std::string psid = rig.engine.GetConfig().psid;
    ASSERT_TRUE(Set().RDSK_FactoryReset("serial", psid, nullptr));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession AdminSP PSID", "AdminSP.Revert"}));
    EXPECT_FALSE(rig.engine.SessionOpen());
    EXPECT_FALSE(Set().GetTCGDevice()->HasSession());
    EXPECT_EQ(rig.engine.LockingSpLifeCycle(), TcgOpalEngine::kManufacturedInactive);
    EXPECT_FALSE(rig.log->ContainsSecret(psid));

    // the drive is factory-fresh again: state 0, and the first set-up runs again
    RDSKModelHolder model;
    ASSERT_TRUE(model.CreateModel("Roaming Disk M40", 1));
    DeviceStatusBlock status{};
    ASSERT_TRUE(Set().RDSK_GetCurrentStatus(&status, &model));
    EXPECT_EQ(status.securityState, kSecurityNotActivated);
    EXPECT_TRUE(Set().RDSK_InitTCGDevice());

    // a refused revert ends its session
    rig.Calls();
    rig.engine.FailMethodCall(0, 0x3F);
    EXPECT_FALSE(Set().RDSK_FactoryReset("serial", psid, nullptr));
    EXPECT_TRUE(rig.log->Contains("failed to revert TPer"));
    EXPECT_EQ(rig.Calls(), (Calls{"StartSession AdminSP PSID", "AdminSP.Revert !3F", "EndSession"}));
}

}  // namespace
