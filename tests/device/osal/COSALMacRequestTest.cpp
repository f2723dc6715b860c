// One SCSI command through COSALMac -> registry stand-in -> emulated drive:
// the 80-byte request on the wire, the sense hand-back and the status mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/osal/COSALMac.h"
#include "platform/iokit/IORegistry.h"
#include "tests/common/CapturingLogger.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/ScriptedHandler.h"

namespace {

// Gives the eight bytes of a value with the lowest first: 512 is 0x200 and becomes 00 02 00 00 00
// 00 00 00.
std::vector<uint8_t> Le64(uint64_t value) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// The request a driver must receive, written out field by field.
std::array<uint8_t, 80> ExpectedRequest(uint8_t direction, const void* buffer, uint64_t length,
                                        const std::vector<uint8_t>& cdb, uint32_t timeoutMs) {
    // The array starts out all zero, and the whole of it is compared, so bytes not set below (0, 2
    // to 7 and 41 to 75) are required to be zero on the wire.
    std::array<uint8_t, 80> r{};
    r[1] = direction;
    // The request carries the caller's pointer value itself, so the test has to pass the very
    // pointer it sent. A null buffer gives eight zero bytes.
    std::vector<uint8_t> address = Le64(reinterpret_cast<uint64_t>(buffer));
    std::copy(address.begin(), address.end(), r.begin() + 8);
    std::vector<uint8_t> len = Le64(length);
    std::copy(len.begin(), len.end(), r.begin() + 16);
    std::copy(cdb.begin(), cdb.end(), r.begin() + 24);
    // The CDB field runs from byte 24 to byte 39, so 16 bytes fill it exactly and a 17th would
    // land on this length byte.
    r[40] = static_cast<uint8_t>(cdb.size());
    // The timeout is in milliseconds, lowest byte first: 30 seconds is 30000, or 0x7530, stored as
    // 30 75 00 00.
    for (int i = 0; i < 4; ++i) r[76 + i] = static_cast<uint8_t>(timeoutMs >> (8 * i));
    return r;
}

// A drive that takes every command with GOOD, so that the request itself is what is tested.
class RequestRig : public ::testing::Test {
protected:
    RequestRig() : rig(1) {
        rig.Drive(0).AddPersonality<ScriptedHandler>(
            [](EmulatedDrive&, ScsiExchange&, ScsiResult& result) {
                result.Good();
                return true;
            });
    }
    // This body runs before the member rig is destroyed, so the counts are taken while the
    // emulated drive still exists. A leak shows up here and is not hidden by the teardown of the
    // farm.
    ~RequestRig() override {
        // Every path closes its connection and gives back every registry object.
        EXPECT_EQ(IORegistry::Instance().OpenConnectionCount(), 0u);
        EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u);
    }
    EmulatorFixture rig;
};

}  // namespace

// Sends each CDB through SendSCSICommand and compares the request the drive recorded with one
// built independently by ExpectedRequest. The cases vary CDB length, buffer, direction and timeout
// one against another.
TEST_F(RequestRig, RequestIsLaidOutByteForByte) {
    struct Case {
        const char* name;
        std::vector<uint8_t> cdb;
        bool withBuffer;
        uint64_t length;
        uint8_t callerDirection;
        uint32_t timeoutSeconds;
        // The caller's numbering and the wire's are swapped: caller 1 (data in) becomes 2 and
        // caller 2 (data out) becomes 1. Other values, such as 0 and 3, become 0.
        uint8_t wireDirection;
    };
    const std::vector<Case> cases = {
        // A 6-byte CDB leaves bytes 30-39 zero and stores 6 at 40.
        {"inquiry data-in", {0x12, 0, 0, 0, 0x24, 0}, true, 36, 1, 30, 2},
        {"data-in 512", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, 512, 1, 30, 2},
        {"data-out 512", {0x2A, 0, 0, 0, 0, 8, 0, 0, 1, 0}, true, 512, 2, 300, 1},
        {"12-byte", {0xA2, 1, 0, 1, 0, 0, 0, 0, 8, 0, 0, 0}, true, 2048, 1, 5, 2},
        {"16-byte",
         {0x85, 8, 0x2E, 0, 0xD5, 0, 1, 0, 0x80, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0},
         true,
         512,
         1,
         30,
         2},
        // An unknown caller direction becomes "no data", address and length still go.
        {"buffer without direction", {0xE8, 0, 0, 0, 0, 0}, true, 512, 0, 30, 0},
        {"buffer with direction 3", {0xE8, 0, 0, 0, 0, 0}, true, 512, 3, 30, 0},
        // Without a buffer: direction, address and length all 0.
        {"no buffer", {0x00, 0, 0, 0, 0, 0}, false, 512, 1, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one drive, so the trace is emptied to make the count of exactly one
        // request below hold for this case alone.
        rig.Drive(0).ClearTrace();
        // The "no buffer" case still passes its length of 512 and direction 1 along with a null
        // pointer, which shows that the missing buffer alone zeroes all three fields.
        std::vector<uint8_t> buffer(c.length, 0);
        void* data = c.withBuffer ? buffer.data() : nullptr;
        OSALStatus status = rig.osal.SendSCSICommand(
            rig.Drive(0).Handle(), c.cdb.data(), static_cast<uint8_t>(c.cdb.size()), data, c.length,
            c.callerDirection, c.timeoutSeconds, nullptr, 0);
        EXPECT_EQ(status, kOsalSuccess);
        ASSERT_EQ(rig.Drive(0).Trace().size(), 1u);
        EXPECT_EQ(rig.Drive(0).Trace()[0].request,
                  ExpectedRequest(c.wireDirection, data, c.withBuffer ? c.length : 0, c.cdb,
                                  c.timeoutSeconds * 1000));
    }
}

// This test uses a plain EmulatorFixture, not RequestRig, because the drive has to act on the
// commands and not just answer GOOD.
TEST(COSALMacData, DataMovesOnlyInTheRequestsDirection) {
    EmulatorFixture rig(1);
    EmulatedDrive& drive = rig.Drive(0);
    std::vector<uint8_t> block(512);
    // Neighbouring bytes differ, so shifted data would not compare equal. The product wraps at
    // 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    // WRITE BUFFER of 512 bytes, which the drive keeps.
    const uint8_t writeBuffer[10] = {0x3B, 0x02, 0, 0, 0, 0, 0, 0x02, 0x00, 0};
    // Bytes 6 to 8 of this CDB hold the transfer length, 0x000200 or 512, in agreement with the
    // length argument. Direction 2 is data out.
    EXPECT_EQ(rig.osal.SendSCSICommand(drive.Handle(), writeBuffer, 10, block.data(), 512, 2, 30,
                                       nullptr, 0),
              kOsalSuccess);
    ASSERT_EQ(drive.BufferWrites().size(), 1u);
    EXPECT_EQ(drive.BufferWrites()[0].bytes, block);

    // The same block with no data direction never reaches the drive.
    EXPECT_EQ(rig.osal.SendSCSICommand(drive.Handle(), writeBuffer, 10, block.data(), 512, 0, 30,
                                       nullptr, 0),
              kOsalSuccess);
    // The command itself does arrive and is recorded a second time; it is only the data that is
    // missing.
    ASSERT_EQ(drive.BufferWrites().size(), 2u);
    EXPECT_TRUE(drive.BufferWrites()[1].bytes.empty());

    // Data in lands in the caller's buffer.
    std::vector<uint8_t> version(7, 0);
    const uint8_t readVersion[6] = {0xE4, 0x07, 0x00, 0x07, 0xF0, 0x00};
    EXPECT_EQ(rig.osal.SendSCSICommand(drive.Handle(), readVersion, 6, version.data(), 7, 1, 30,
                                       nullptr, 0),
              kOsalSuccess);
    // The vectors compare equal only if the configured version is also 7 bytes long, the size of
    // the buffer offered.
    EXPECT_EQ(version, std::vector<uint8_t>(drive.Config().bridgeVersion.begin(),
                                            drive.Config().bridgeVersion.end()));
}

// A CDB of 17 bytes and a null CDB are both turned down as bad parameters. The check comes before
// the device is opened, hence no trace and an open count of 0.
TEST_F(RequestRig, OversizedCdbIsRefusedBeforeTheDriver) {
    uint8_t cdb[17] = {0x85};
    EXPECT_EQ(
        rig.osal.SendSCSICommand(rig.Drive(0).Handle(), cdb, 17, nullptr, 0, 0, 30, nullptr, 0),
        kOsalBadParameter);
    EXPECT_EQ(
        rig.osal.SendSCSICommand(rig.Drive(0).Handle(), nullptr, 6, nullptr, 0, 0, 30, nullptr, 0),
        kOsalBadParameter);
    EXPECT_TRUE(rig.Drive(0).Trace().empty());
    EXPECT_EQ(rig.Drive(0).OpenCount(), 0u);
}

namespace {

// TEST UNIT READY moves no data, so the sense tests can pass a null data buffer and look at status
// and sense alone.
const uint8_t kTestUnitReady[6] = {0, 0, 0, 0, 0, 0};

// One emulated drive with no scripted handler: each test sets up the next failure with
// RefuseCommands, FailCalls or FailOpen and then calls Send. GoogleTest builds a new fixture for
// each test, so no failure carries over.
class SenseRig : public ::testing::Test {
protected:
    SenseRig() : rig(1) {}
    OSALStatus Send(uint8_t* sense, uint8_t senseLength) {
        return rig.osal.SendSCSICommand(rig.Drive(0).Handle(), kTestUnitReady, 6, nullptr, 0, 0, 30,
                                        sense, senseLength);
    }
    EmulatorFixture rig;
};

// Builds counting bytes. The callers start at 0x70, which makes the first byte non-zero, as the
// sense copy requires. The longest run, 35 bytes, ends at 0x92, so it never contains the 0xEE used
// as filler.
std::vector<uint8_t> Pattern(size_t n, uint8_t start) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
    return v;
}

}  // namespace

// The copy is limited to 32 bytes even though the drive supplies 35 and the caller has room for
// 64. Bytes 32 to 63 must keep their filler.
TEST_F(SenseRig, CheckConditionDeliversAtMost32SenseBytes) {
    // 35 bytes of sense in the request's sense area; the caller offers 64.
    std::vector<uint8_t> driveSense = Pattern(35, 0x70);
    rig.Drive(0).RefuseCommands(driveSense);
    std::vector<uint8_t> sense(64, 0xEE);
    EXPECT_EQ(Send(sense.data(), 64), kOsalCheckCondition);
    EXPECT_TRUE(std::equal(driveSense.begin(), driveSense.begin() + 32, sense.begin()));
    EXPECT_EQ(std::vector<uint8_t>(sense.begin() + 32, sense.end()),
              std::vector<uint8_t>(32, 0xEE));
}

// The vector holds 16 bytes but Send is told 8, so a copy that ignored the stated length would
// overwrite the filler in the upper half and be noticed.
TEST_F(SenseRig, ShortSenseBufferGetsItsLengthOnly) {
    std::vector<uint8_t> driveSense = Pattern(18, 0x70);
    rig.Drive(0).RefuseCommands(driveSense);
    std::vector<uint8_t> sense(16, 0xEE);
    EXPECT_EQ(Send(sense.data(), 8), kOsalCheckCondition);
    EXPECT_EQ(std::vector<uint8_t>(sense.begin(), sense.begin() + 8),
              std::vector<uint8_t>(driveSense.begin(), driveSense.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(sense.begin() + 8, sense.end()), std::vector<uint8_t>(8, 0xEE));
}

TEST_F(SenseRig, SenseIsCopiedOnlyWhenItsFirstByteIsSet) {
    // CHECK CONDITION without sense data: status 2, buffer untouched.
    rig.Drive(0).RefuseCommands({});
    std::vector<uint8_t> sense(32, 0xEE);
    EXPECT_EQ(Send(sense.data(), 32), kOsalCheckCondition);
    EXPECT_EQ(sense, std::vector<uint8_t>(32, 0xEE));

    // GOOD: status 0, buffer untouched.
    EXPECT_EQ(Send(sense.data(), 32), kOsalSuccess);
    EXPECT_EQ(sense, std::vector<uint8_t>(32, 0xEE));

    // A sense buffer of length 0 is never written.
    rig.Drive(0).RefuseCommands(Pattern(18, 0x70));
    // The pointer is valid and the drive does have sense data, so the length of 0 alone prevents
    // the copy. The status is still reported.
    EXPECT_EQ(Send(sense.data(), 0), kOsalCheckCondition);
    EXPECT_EQ(sense, std::vector<uint8_t>(32, 0xEE));
}

// A missing device and missing power keep statuses of their own, while the other call errors
// listed all collapse into kOsalCallFailed. A caller cannot tell those apart from the status.
TEST_F(SenseRig, CallResultsMapToStatuses) {
    struct Case {
        IOReturn result;
        OSALStatus status;
    };
    const Case cases[] = {
        {kIOReturnNoDevice, kOsalNoDevice},      {kIOReturnNoPower, kOsalNoPower},
        {kIOReturnError, kOsalCallFailed},       {kIOReturnUnsupported, kOsalCallFailed},
        {kIOReturnBadArgument, kOsalCallFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A new logger for each case keeps messages of earlier cases out of the checks on the log
        // below.
        ScopedCapturingLogger log;
        rig.Drive(0).FailCalls(c.result);
        std::vector<uint8_t> sense(32, 0xEE);
        EXPECT_EQ(Send(sense.data(), 32), c.status);
        // A failed call leaves the sense buffer untouched.
        EXPECT_EQ(sense, std::vector<uint8_t>(32, 0xEE));
        // The number in the message is the mapped OSAL status, not the IOReturn that caused it.
        EXPECT_TRUE(log->Contains("Send command fail with :" + std::to_string(c.status)));
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // logged.
        ASSERT_FALSE(log->Lines().empty());
        EXPECT_EQ(log->Lines().back().module, "OSALMAC");
        EXPECT_EQ(log->Lines().back().function, "SCSIDeviceIo");
        EXPECT_EQ(log->Lines().back().level, unsigned(LOG_ERROR));
        // The connection is closed on the failing path too.
        EXPECT_EQ(IORegistry::Instance().OpenConnectionCount(), 0u);
    }
    // The next command goes through again.
    EXPECT_EQ(Send(nullptr, 0), kOsalSuccess);
}

// A handle names one attachment of a drive, not the drive itself. The old value is saved before
// Vanish because Attach hands out a different one, and code that keeps handles has to fetch them
// again after a replug.
TEST_F(SenseRig, StaleHandleGivesOpenFailureWithoutReachingTheDrive) {
    const uint64_t handle = rig.Drive(0).Handle();
    rig.Drive(0).Vanish();
    EXPECT_EQ(rig.osal.SendSCSICommand(handle, kTestUnitReady, 6, nullptr, 0, 0, 30, nullptr, 0),
              kOsalOpenFailed);
    // Plugged in again, the drive has a new handle; the old one stays dead.
    rig.Drive(0).Attach();
    EXPECT_NE(rig.Drive(0).Handle(), handle);
    EXPECT_EQ(rig.osal.SendSCSICommand(handle, kTestUnitReady, 6, nullptr, 0, 0, 30, nullptr, 0),
              kOsalOpenFailed);
    EXPECT_EQ(rig.osal.SendSCSICommand(12345, kTestUnitReady, 6, nullptr, 0, 0, 30, nullptr, 0),
              kOsalOpenFailed);
    EXPECT_TRUE(rig.Drive(0).Trace().empty());
    EXPECT_EQ(rig.Drive(0).OpenCount(), 0u);
    // The failed lookups must not leave a registry reference behind either.
    EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u);
}

// Here the handle is good and the drive is present, but opening it fails. The caller gets the same
// status as for a stale handle, so the log line is what tells the two apart.
TEST_F(SenseRig, FailedOpenIsLoggedAndGivesOpenFailure) {
    ScopedCapturingLogger log;
    rig.Drive(0).FailOpen(true);
    EXPECT_EQ(Send(nullptr, 0), kOsalOpenFailed);
    EXPECT_TRUE(rig.Drive(0).Trace().empty());
    ASSERT_TRUE(log->Contains("Failed to service open"));
    EXPECT_EQ(log->Lines().back().function, "OpenDevice");
    EXPECT_EQ(IORegistry::Instance().LiveReferenceCount(), 0u);
}

// The middle one of three drives gets its own vendor name, so the answer itself proves which drive
// replied, and the empty traces show that its neighbours saw nothing.
TEST(COSALMacRouting, EachCommandReachesTheDriveOfItsHandle) {
    EmulatorFixture rig(3);
    rig.Drive(1).MutableConfig().inquiryVendor = "SECOND";
    std::vector<uint8_t> answer(36, 0);
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    ASSERT_EQ(rig.osal.SendSCSICommand(rig.Drive(1).Handle(), inquiry, 6, answer.data(), 36, 1, 30,
                                       nullptr, 0),
              kOsalSuccess);
    // INQUIRY data holds the vendor in bytes 8 to 15, padded with spaces: "SECOND" has six letters
    // and is followed by two blanks.
    EXPECT_EQ(std::string(answer.begin() + 8, answer.begin() + 16), "SECOND  ");
    EXPECT_TRUE(rig.Drive(0).Trace().empty());
    EXPECT_EQ(rig.Drive(1).Trace().size(), 1u);
    EXPECT_TRUE(rig.Drive(2).Trace().empty());
    // Each command opens a connection of its own and closes it.
    ASSERT_EQ(rig.osal.SendSCSICommand(rig.Drive(1).Handle(), inquiry, 6, answer.data(), 36, 1, 30,
                                       nullptr, 0),
              kOsalSuccess);
    // Two commands make two opens, so no connection is kept from one command to the next.
    EXPECT_EQ(rig.Drive(1).OpenCount(), 2u);
    EXPECT_EQ(IORegistry::Instance().OpenConnectionCount(), 0u);
}

// No farm is set up, so these calls have no emulated drive to work with. Both NVMe entry points
// answer 2, and GetDeviceRecord reports false.
TEST(COSALMacNvme, DirectNvmeCommandsAreNotSupported) {
    COSALMac osal;
    uint8_t entry[64] = {};
    uint8_t completion[16] = {};
    EXPECT_EQ(osal.SendNVMeCommand(L"disk4", entry, 16, nullptr, 0, 0, 30, completion, 4, 0), 2);
    EXPECT_EQ(osal.CommitNVMeFirmware(L"disk4"), 2);
    DeviceRecord record;
    EXPECT_FALSE(osal.GetDeviceRecord(0, record));
}
