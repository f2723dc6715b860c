// The drive's private log pages through either USB bridge: seven codes on
// six pages (codes 4 and 5 share one), written with identifier 31 and read
// back with identifier 30. The SATA bridge carries them as vendor ATA
// commands (SMART-style PIO with the pages in LBA low), the NVMe bridge as
// SECURITY PROTOCOL OUT/IN of protocol FCh with the page in the SP-specific
// field; bad requests are refused alike, before anything reaches the drive.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ATA PASS-THROUGH(16), PIO out (write, command 3Fh) or in (read, 2Fh), one
// block, LBA low A0h, the page in LBA mid.
Bytes SataCdb(bool write, uint8_t code) {
    static const uint8_t kPages[7] = {1, 2, 3, 4, 5, 5, 6};
    return {0x85, uint8_t(write ? 0x0A : 0x08), uint8_t(write ? 0x26 : 0x2E), 0, 0, 0, 1, 0,
            0xA0, 0, kPages[code], 0, 0, 0, uint8_t(write ? 0x3F : 0x2F), 0};
}

// SECURITY PROTOCOL OUT (B5h) / IN (A2h), protocol FCh, SP-specific 51h-56h,
// 512 bytes.
Bytes NvmeCdb(bool write, uint8_t code) {
    static const uint8_t kPages[7] = {0x51, 0x52, 0x53, 0x54, 0x55, 0x55, 0x56};
    return {uint8_t(write ? 0xB5 : 0xA2), 0xFC, 0, kPages[code], 0, 0, 0, 0, 0x02, 0, 0, 0};
}

struct Bridge {
    const char* name;
    bool nvme;
    std::function<Bytes(bool write, uint8_t code)> cdb;
};

const Bridge kBridges[] = {{"sata", false, SataCdb}, {"nvme", true, NvmeCdb}};

class BridgePrivateLog : public ::testing::TestWithParam<Bridge> {
protected:
    BridgePrivateLog() : rig(GetParam().nvme ? 0 : 1, GetParam().nvme ? 1 : 0), drive(rig.Drive(0)) {
        if (GetParam().nvme) {
            snt = &drive.AddPersonality<SntBridgePersonality>();
            protocol = std::make_unique<CSNTProtocol>(&rig.osal);
        } else {
            sat = &drive.AddPersonality<SatBridgePersonality>();
            protocol = std::make_unique<CSATProtocol>(&rig.osal);
        }
    }
    // The page the drive holds for the shared codes 4 and 5.
    Bytes SharedPage() { return sat != nullptr ? sat->PrivatePage(5) : snt->PrivatePage(0x55); }

    OSALStatus Run(uint32_t id, ProtocolRequest& request, uint32_t size = sizeof(ProtocolRequest)) {
        return protocol->ExecuteCommandById(drive.Handle(), id, &request, size, 0);
    }

    FakeSleeper sleeper;
    EmulatorFixture rig;
    EmulatedDrive& drive;
    SatBridgePersonality* sat = nullptr;
    SntBridgePersonality* snt = nullptr;
    std::unique_ptr<IRDSKProtocolInterface> protocol;
};

INSTANTIATE_TEST_SUITE_P(Bridges, BridgePrivateLog, ::testing::ValuesIn(kBridges),
                         [](const ::testing::TestParamInfo<Bridge>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(BridgePrivateLog, EveryCodeIsWrittenAndReadBackOnItsPage) {
    for (uint8_t code = 0; code < 7; ++code) {
        SCOPED_TRACE(static_cast<int>(code));
        drive.ClearTrace();
        Bytes page(512, static_cast<uint8_t>(0x40 + code));
        ProtocolRequest request;
        request.code = code;
        request.data = page.data();
        request.count = 512;
        ASSERT_EQ(Run(31, request), 0);
        ASSERT_EQ(drive.Trace().size(), 1u);
        EXPECT_EQ(drive.Trace()[0].cdb, GetParam().cdb(true, code));
        Bytes back(512, 0);
        request.data = back.data();
        ASSERT_EQ(Run(30, request), 0);
        ASSERT_EQ(drive.Trace().size(), 2u);
        EXPECT_EQ(drive.Trace()[1].cdb, GetParam().cdb(false, code));
        EXPECT_EQ(back, page);
    }
    // Codes 4 and 5 share a page: the last write wins.
    EXPECT_EQ(SharedPage(), Bytes(512, 0x45));
}

TEST_P(BridgePrivateLog, BadRequestsAreRefusedBeforeTheDrive) {
    Bytes page(512);
    ProtocolRequest request;
    request.data = page.data();
    request.count = 512;
    request.code = 7;  // no such page
    EXPECT_EQ(Run(30, request), 5);
    EXPECT_EQ(Run(31, request), 5);
    request.code = 0;
    request.count = 511;  // not one whole page
    EXPECT_EQ(Run(30, request), 5);
    request.count = 512;
    EXPECT_EQ(Run(31, request, 40), 5);  // the request itself cut short
    EXPECT_TRUE(drive.Trace().empty());
}

}  // namespace
