// The simulator is consulted only when simulator mode is on and the device
// manager really runs on the simulator's OS layer; a process that answers
// the simulator channel is never asked otherwise.
#include <gtest/gtest.h>

#include "command/logic/CRDSKBL.h"
#include "device/osal/SimClient.h"
#include "platform/diskarb/DiskArbitration.h"
#include "support/config/ConfigManager.h"
#include "tests/command/CommandTestSupport.h"
#include "tests/common/FakeSleeper.h"
// Only the scripted server of the simulator fixtures is used here, not the
// simulator program they can start.
#define RDSK_DEFAULT_FARM ""
#define RDSK_SIMULATOR_PROGRAM ""
#include "tests/device/sim/SimTestSupport.h"

namespace {

int CommandOf(const Json::Value& request) {
    return request["CmdDetails"]["CmdID"].asInt();
}

// A simulator that answers the ping and has no drives.
class SimulatorModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Ready());
        SimClient::DestroySimInstance();
        SimClient::SetSimChannelConfig(m_channel.config);
        DiskArbitration::Instance().Clear();
        // The drive's disk cannot be described: only the simulator could vouch for it.
        DiskArbitration::Instance().AddDisk("disk4", "usb-1");
        DiskArbitration::Instance().SetDescriptionUnreadable("disk4");
    }
    void TearDown() override {
        ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "0");
        SimClient::DestroySimInstance();
        m_server.Stop();
        DiskArbitration::Instance().Clear();
    }

    TestChannel m_channel;
    ScriptedServer m_server{m_channel.config,
                            [](ScriptedServer::Conversation& talk, const Json::Value& request) {
                                if (CommandOf(request) == 0)
                                    talk.Answer("TRUE");
                                else
                                    talk.Answer(0);
                            }};
    FakeDrive m_drive{DriveSpec()};
    FakeSleeper m_sleeper;
};

TEST_F(SimulatorModeTest, WithSimulatorModeTheDrivesLiveInTheSimulator) {
    ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "1");
    CRDSKBL logic;
    ASSERT_TRUE(logic.IsOnSimulator());
    // Their volumes are not on this machine: nothing is looked at or unmounted here.
    EXPECT_TRUE(logic.OfflineDiskAndWait(&m_drive, CRDSKBL::OfflinePurpose::ImageWrite));
    EXPECT_TRUE(DiskArbitration::Instance().UnmountRequests().empty());
}

TEST_F(SimulatorModeTest, WithoutSimulatorModeAnAnsweringSimulatorIsNeverAsked) {
    CRDSKBL logic;
    EXPECT_FALSE(logic.IsOnSimulator());
    EXPECT_FALSE(logic.OfflineDiskAndWait(&m_drive, CRDSKBL::OfflinePurpose::ImageWrite));
    uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_FALSE(logic.GetVolumeSpace(freeBytes, totalBytes));
    EXPECT_TRUE(m_server.Requests().empty());
}

}  // namespace
