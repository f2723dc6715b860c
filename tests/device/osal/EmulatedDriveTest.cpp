// The drive emulator's own behaviour that every device test relies on:
// its INQUIRY answers, unknown commands, and the fault injection semantics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/iokit/IORegistry.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/ScriptedHandler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One SATA drive and a short way to send it commands. The handle is read anew on each send, so the
// helper still reaches the drive after a replug.
class DriveRig : public ::testing::Test {
protected:
    DriveRig() : rig(1), drive(rig.Drive(0)) {}
    OSALStatus Send(const Bytes& cdb, Bytes* in = nullptr, Bytes* sense = nullptr) {
        // The buffer size is the transfer length and is independent of the allocation length
        // inside the CDB, which lets a test make the two disagree. Without a buffer both the
        // direction and the length are 0.
        return rig.osal.SendSCSICommand(
            drive.Handle(), cdb.data(), static_cast<uint8_t>(cdb.size()), in ? in->data() : nullptr,
            in ? in->size() : 0, in ? 1 : 0, 30, sense ? sense->data() : nullptr,
            sense ? static_cast<uint8_t>(sense->size()) : 0);
    }
    EmulatorFixture rig;
    EmulatedDrive& drive;
};

}  // namespace

TEST_F(DriveRig, InquiryPages) {
    Bytes page0(16, 0);
    // Byte 1 carries the EVPD bit, byte 2 the page and bytes 3 and 4 the allocation length, here
    // 0x0010 = 16.
    ASSERT_EQ(Send({0x12, 0x01, 0x00, 0x00, 0x10, 0x00}, &page0), kOsalSuccess);
    // Byte 3 counts the supported pages that follow: two, 0x00 and 0x80.
    EXPECT_EQ(Bytes(page0.begin(), page0.begin() + 6), Bytes({0, 0, 0, 2, 0x00, 0x80}));

    Bytes serial(64, 0);
    ASSERT_EQ(Send({0x12, 0x01, 0x80, 0x00, 0x40, 0x00}, &serial), kOsalSuccess);
    EXPECT_EQ(serial[3], drive.Config().serial.size());
    EXPECT_EQ(std::string(serial.begin() + 4, serial.begin() + 4 + serial[3]),
              drive.Config().serial);

    // The allocation length caps the answer.
    Bytes standard(36, 0xEE);
    // Eight bytes are allowed into a buffer of 36, so byte 8 keeps its 0xEE.
    ASSERT_EQ(Send({0x12, 0x00, 0x00, 0x00, 0x08, 0x00}, &standard), kOsalSuccess);
    EXPECT_EQ(drive.Trace().back().dataIn.size(), 8u);
    EXPECT_EQ(standard[8], 0xEE);

    // An unknown page, or a page without EVPD: INVALID FIELD IN CDB.
    Bytes sense(32, 0);
    EXPECT_EQ(Send({0x12, 0x01, 0xC7, 0x00, 0x40, 0x00}, &serial, &sense), kOsalCheckCondition);
    // In fixed sense, byte 2 holds the sense key (5, ILLEGAL REQUEST) and byte 12 the additional
    // code.
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x24);
    EXPECT_EQ(Send({0x12, 0x00, 0x80, 0x00, 0x40, 0x00}, &serial, &sense), kOsalCheckCondition);
}

TEST_F(DriveRig, UnknownCommandIsInvalidOperationCode) {
    Bytes sense(32, 0);
    EXPECT_EQ(Send({0x5F, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, &sense), kOsalCheckCondition);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x20);
    // The bridge version answers only its exact CDB.
    Bytes version(7, 0);
    EXPECT_EQ(Send({0xE4, 0x07, 0x00, 0x07, 0xF1, 0x00}, &version, &sense), kOsalCheckCondition);
}

TEST_F(DriveRig, FaultsApplyToTheNextMatchingCommandsOnly) {
    const Bytes tur = {0, 0, 0, 0, 0, 0};
    const Bytes inquiry = {0x12, 0, 0, 0, 36, 0};
    Bytes answer(36, 0);
    // Two refusals for opcode 0x12: the TEST UNIT READY sent first passes and uses up neither.
    drive.RefuseCommands(ScsiSense::Fixed(ScsiSense::kNotReady, 0x04, 0x01), 2, 0x12);
    EXPECT_EQ(Send(tur), kOsalSuccess);
    EXPECT_EQ(Send(inquiry, &answer), kOsalCheckCondition);
    EXPECT_EQ(Send(inquiry, &answer), kOsalCheckCondition);
    EXPECT_EQ(Send(inquiry, &answer), kOsalSuccess);

    // No opcode is given, so the next two calls fail whatever they carry.
    drive.FailCalls(kIOReturnNoPower, 2);
    EXPECT_EQ(Send(tur), kOsalNoPower);
    EXPECT_EQ(Send(inquiry, &answer), kOsalNoPower);
    EXPECT_EQ(Send(tur), kOsalSuccess);
    // A failed call is traced with its result and no execution.
    EXPECT_EQ(drive.Trace()[5].callResult, kIOReturnNoPower);
}

TEST_F(DriveRig, HandlersComeFirstInTheOrderAdded) {
    std::vector<int> order;
    drive.AddPersonality<ScriptedHandler>([&](EmulatedDrive&, ScsiExchange&, ScsiResult&) {
        order.push_back(1);
        // False hands the exchange to the next handler; true, as below, ends the search with the
        // result already filled in.
        return false;
    });
    drive.AddPersonality<ScriptedHandler>([&](EmulatedDrive&, ScsiExchange& x, ScsiResult& r) {
        order.push_back(2);
        if (x.Opcode() != 0x12) return false;
        r.CheckCondition(ScsiSense::Descriptor(ScsiSense::kDataProtect, 0x27, 0));
        return true;
    });
    Bytes answer(36, 0);
    EXPECT_EQ(Send({0x12, 0, 0, 0, 36, 0}, &answer), kOsalCheckCondition);
    EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}), kOsalSuccess);  // falls through to the drive
    EXPECT_EQ(order, std::vector<int>({1, 2, 1, 2}));
}

TEST_F(DriveRig, ReplugGivesANewHandle) {
    const uint64_t before = drive.Handle();
    // The object stays the same while its handle changes, so a handle saved earlier finds nothing.
    drive.Replug();
    EXPECT_NE(drive.Handle(), before);
    EXPECT_EQ(rig.emulator.FindByHandle(drive.Handle()), &drive);
    EXPECT_EQ(rig.emulator.FindByHandle(before), nullptr);
    std::vector<DeviceRecord> records = rig.Scan();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].phynum, drive.Handle());
    // The count is zero with the rig still alive: a scan gives back what it took.
    EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u);
}
