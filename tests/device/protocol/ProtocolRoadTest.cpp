// The whole road of identification: scan the drives, pick the protocol by
// the bridge kind, read the identity and make the model, for a SATA-bridge
// and an NVMe-bridge drive side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"

namespace {

TEST(ProtocolRoadTest, EachDriveIsIdentifiedThroughItsOwnBridge) {
    FakeSleeper sleeper;
    EmulatorFixture rig(1, 1);
    rig.Drive(0).MutableConfig().model = "Korvane Roaming Disk M35";
    rig.Drive(0).AddPersonality<SatBridgePersonality>();
    rig.Drive(1).MutableConfig().model = "KORVANE NVMe SSD KP200";
    rig.Drive(1).AddPersonality<SntBridgePersonality>();

    const std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 2u);
    struct Expect {
        uint32_t kind;
        int model;
        bool tcg;
    };
    std::vector<Expect> seen;
    for (const DeviceRecord& record : records) {
        std::unique_ptr<IRDSKProtocolInterface> protocol;
        if (record.ssdType == kSsdTypeSata)
            protocol = std::make_unique<CSATProtocol>(&rig.osal);
        else
            protocol = std::make_unique<CSNTProtocol>(&rig.osal);
        DeviceIdentity identity{};
        ProtocolRequest request;
        request.headerLength = 40;
        request.data = &identity;
        request.count = sizeof(identity);
        request.selector = static_cast<uint32_t>(record.devType);
        ASSERT_EQ(protocol->GetDeviceInfo(record.phynum, &request, 40), 0);
        RDSKModelHolder holder;
        ASSERT_TRUE(holder.CreateModel(identity.modelText, identity.protocolKind));
        seen.push_back({identity.protocolKind, holder.GetModelIndex(), holder.IsTCGModel()});
        // The same model text behind the other kind of bridge is refused.
        EXPECT_FALSE(holder.CreateModel(identity.modelText, 1 - identity.protocolKind));
    }
    ASSERT_EQ(seen.size(), 2u);
    std::sort(seen.begin(), seen.end(),
              [](const Expect& a, const Expect& b) { return a.kind < b.kind; });
    EXPECT_EQ(seen[0].kind, 0u);
    EXPECT_EQ(seen[0].model, kModelM35);
    EXPECT_FALSE(seen[0].tcg);
    EXPECT_EQ(seen[1].kind, 1u);
    EXPECT_EQ(seen[1].model, kModelM40Sense);
    EXPECT_TRUE(seen[1].tcg);
    // Each drive saw only its own commands.
    for (const EmulatedCommand& command : rig.Drive(0).Trace()) EXPECT_NE(command.cdb[0], 0x12);
    for (const EmulatedCommand& command : rig.Drive(1).Trace()) EXPECT_NE(command.cdb[0], 0x85);
}

}  // namespace
