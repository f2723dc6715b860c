// Every drive command through the whole road: security set or protocol ->
// COSALMac -> registry stand-in -> the driver's user client -> the driver ->
// a SCSI task -> the emulated drive, and back with status and sense. Each
// story also runs straight against the emulated drive, so the two roads can
// be compared.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/osal/ScsiDirection.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/ScsiSense.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"
#include "emulator/VendorSecurityEngine.h"
#include "platform/iokit/IOKitLib.h"
#include "platform/iokit/IORegistry.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOSCSIPeripheral.h"
#include "security/tcg/TCGDevOpal.h"
#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/security/vendor/VendorScenario.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;
using Bytes = std::vector<uint8_t>;

// The result also forms the tail of the generated test names, where GoogleTest accepts only
// letters, digits and underscores.
const char* RouteName(EmulatorRoute route) {
    return route == EmulatorRoute::ThroughDriver ? "ThroughDriver" : "Direct";
}

// Checks, when the rig goes, that the driver road left nothing behind.
class KernelBalance {
public:
    // Takes the counters as they stand instead of assuming zero, so kernel objects that outlive a
    // single test do not count against this rig.
    KernelBalance()
        : m_objects(kernel::OSObject::LiveObjectCount()),
          m_bytes(kernel::IOMallocOutstandingBytes()) {}
    // EXPECT and not ASSERT: a fatal assertion returns from its function in a way that GoogleTest
    // does not support in a destructor.
    ~KernelBalance() {
        EXPECT_EQ(kernel::OSObject::LiveObjectCount(), m_objects);
        EXPECT_EQ(kernel::IOMallocOutstandingBytes(), m_bytes);
    }

private:
    size_t m_objects;
    size_t m_bytes;
};

// One drive on the chosen road. On the driver road every command the drive
// saw must have come as a task through the driver's nub.
class RoadRig {
public:
    // Exactly one drive exists, of one kind or the other, so Drive(0) is the drive in both cases.
    // The reference is taken from rig, which therefore has to be declared before drive.
    RoadRig(EmulatorRoute route, bool nvme)
        : rig(nvme ? 0 : 1, nvme ? 1 : 0, route), drive(rig.Drive(0)) {}

    // Call this at the end of a test, when whoever opened the drive has closed it again. On the
    // direct road it only checks that the drive has no nub. On the driver road it compares the two
    // independent counts, the nub's tasks and the drive's trace, so a command that went round the
    // driver shows up as a difference.
    void ExpectEveryCommandTookTheRoad() const {
        kernel::IOSCSIProtocolInterface* nub = rig.NubOf(drive);
        if (!rig.ThroughDriver()) {
            EXPECT_EQ(nub, nullptr);
            return;
        }
        ASSERT_NE(nub, nullptr);
        // Without this, a test that sent nothing would pass the next comparison as 0 == 0.
        EXPECT_FALSE(drive.Trace().empty());
        EXPECT_EQ(nub->TasksExecuted(), drive.Trace().size());
        EXPECT_EQ(nub->OutstandingTasks(), 0);
        EXPECT_EQ(rig.DriverOf(drive)->getClientCount(), 0u) << "a user client stayed open";
    }

    // Must stay the first member. Members are destroyed in reverse order, so the balance is taken
    // before the rig is built and compared only after the rig and its driver are gone.
    KernelBalance balance;
    FakeSleeper sleeper;
    EmulatorFixture rig;
    EmulatedDrive& drive;
};

// --- the vendor-set password story ----------------------------------------------

struct VendorCase {
    // Chooses both the kind of drive in the rig and the matching pair of bridge personality and
    // protocol class: Snt when true, Sat when false.
    bool nvme;
    Flavour flavour;
    EmulatorRoute route;
};

// GoogleTest finds this by the argument's type and uses it in failure messages; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const VendorCase& c, std::ostream* os) {
    *os << (c.nvme ? "Snt " : "Sat ") << static_cast<int>(c.flavour) << ' ' << RouteName(c.route);
}

class VendorStoryTest : public ::testing::TestWithParam<VendorCase> {};

// Builds the stack from the drive upwards: bridge personality, security engine behind it, then the
// protocol and the security set on the host side. The story itself is the shared RunPasswordStory,
// so all the combinations of bridge, flavour and road have to satisfy the same expectations.
TEST_P(VendorStoryTest, PasswordStory) {
    const VendorCase& c = GetParam();
    RoadRig road(c.route, c.nvme);
    // Guards against a rig that falls back to the direct road. ExpectEveryCommandTookTheRoad asks
    // the rig and not the test case, so it would then accept a driver case that never met the
    // driver.
    ASSERT_EQ(road.rig.ThroughDriver(), c.route == EmulatorRoute::ThroughDriver);
    std::unique_ptr<IRDSKProtocolInterface> protocol;
    if (c.nvme) {
        road.drive.AddPersonality<SntBridgePersonality>();
        protocol = std::make_unique<CSNTProtocol>(&road.rig.osal);
    } else {
        road.drive.AddPersonality<SatBridgePersonality>();
        protocol = std::make_unique<CSATProtocol>(&road.rig.osal);
    }
    // The engine has to have the same flavour as the set chosen below, as they are the two ends of
    // one conversation. The set is given plain pointers to the protocol, which is declared earlier
    // and so outlives it.
    VendorSecurityEngine engine(c.flavour);
    road.drive.SetVendorSecurityTarget(&engine);
    std::unique_ptr<CRDSKDevBase> set;
    if (c.flavour == Flavour::V10)
        set = std::make_unique<CRDSKDevVer10>(protocol.get(), road.drive.Handle());
    else if (c.flavour == Flavour::V11Hash)
        set = std::make_unique<CRDSKDevVer11Hash>(protocol.get(), road.drive.Handle());
    else
        set = std::make_unique<CRDSKDevVer11RSA>(protocol.get(), road.drive.Handle());

    ScopedCapturingLogger log;
    RunPasswordStory(engine, *set, *log);
    road.ExpectEveryCommandTookTheRoad();
}

// Names have to be unique within the suite, so every field takes part: {true, V11Hash,
// ThroughDriver} becomes "SntV11HashThroughDriver".
std::string VendorCaseName(const ::testing::TestParamInfo<VendorCase>& info) {
    const char* flavour = info.param.flavour == Flavour::V10       ? "V10"
                          : info.param.flavour == Flavour::V11Hash ? "V11Hash"
                                                                   : "V11Rsa";
    return std::string(info.param.nvme ? "Snt" : "Sat") + flavour + RouteName(info.param.route);
}

// Gives 2 roads x 2 bridges x 3 flavours = 12 cases, the direct ones first.
std::vector<VendorCase> VendorCases() {
    std::vector<VendorCase> cases;
    for (EmulatorRoute route : {EmulatorRoute::Direct, EmulatorRoute::ThroughDriver})
        for (bool nvme : {false, true})
            for (Flavour flavour : {Flavour::V10, Flavour::V11Hash, Flavour::V11Rsa})
                cases.push_back({nvme, flavour, route});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, VendorStoryTest, ::testing::ValuesIn(VendorCases()),
                         VendorCaseName);

// --- the TCG Opal core story --------------------------------------------------

struct OpalCase {
    bool nvme;
    EmulatorRoute route;
};

void PrintTo(const OpalCase& c, std::ostream* os) {
    *os << (c.nvme ? "Snt " : "Sat ") << RouteName(c.route);
}

class OpalStoryTest : public ::testing::TestWithParam<OpalCase> {};

// Walks through one owner's visit: discovery, reading the MSID, a refused and an accepted login, a
// table write that is read back, and the end of the session. Steps that later ones build on use
// ASSERT, the rest EXPECT.
TEST_P(OpalStoryTest, SessionsMsidAndCells) {
    const OpalCase& c = GetParam();
    RoadRig road(c.route, c.nvme);
    std::unique_ptr<IRDSKProtocolInterface> protocol;
    if (c.nvme) {
        road.drive.AddPersonality<SntBridgePersonality>();
        protocol = std::make_unique<CSNTProtocol>(&road.rig.osal);
    } else {
        road.drive.AddPersonality<SatBridgePersonality>();
        protocol = std::make_unique<CSATProtocol>(&road.rig.osal);
    }
    TcgOpalEngine engine;
    // The engine is attached and given its state before the device object is made, because IsOpal2
    // is asked straight after construction and needs a drive that already answers discovery.
    road.drive.SetSecurityProtocolTarget(0x01, &engine);
    engine.SetUpOwned("factory-sid");
    engine.SetAdminPins("user password");

    ScopedCapturingLogger log;
    auto device = std::make_unique<TCGDevOpal>(protocol.get(), road.drive.Handle());
    ASSERT_TRUE(device->IsOpal2());
    std::string msid;
    // Needs no session opened by the test. The value is compared with the engine's own
    // configuration, so the test does not repeat a literal.
    ASSERT_EQ(device->GetDefaultPW(msid), 0u);
    EXPECT_EQ(msid, engine.GetConfig().msid);

    // A wrong password has to fail without leaving a session on the host side. The same call with
    // the right password then has to work, which shows that the refused attempt blocks nothing.
    EXPECT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "wrong"), 1u);
    EXPECT_FALSE(device->HasSession());
    ASSERT_EQ(device->StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "user password"),
              0u);
    // Writes column 1 only, then reads columns 1 to 2, so the answer shows both the changed cell
    // and its untouched neighbour.
    ASSERT_EQ(device->SetTableInfoByUID(TCGUidTable::kMBRControl, 1, TCGUint{1}), 0u);
    ASSERT_EQ(device->GetTableInfoByUID(TCGUidTable::kMBRControl, 1, 2), 0u);
    // Both start at the opposite of the expected value (0 for 1, 1 for 0), so a getter that leaves
    // its output alone cannot pass.
    uint8_t enable = 0, done = 1;
    // Positions 4 and 8 fit an answer coded as two list starts followed by name start, column,
    // value and name end for each column. Counting from 0, the first value is item 4; items 5 to 7
    // close it and open the next, whose value is item 8.
    EXPECT_EQ(device->GetResponse().GetUint8(enable, 4), 0u);
    EXPECT_EQ(device->GetResponse().GetUint8(done, 8), 0u);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(done, 0);
    // The end is checked on both sides: the host's return value here, and the engine's own idea of
    // the session next.
    EXPECT_EQ(device->EndSession(), 0u);
    EXPECT_FALSE(engine.SessionOpen());

    // Reads the state again after the session has ended, so the enabled MBR seen here is what the
    // drive kept and not an answer left over from the session.
    ASSERT_TRUE(device->UpdateDeviceInfo());
    EXPECT_EQ(device->GetMBREnabled(), 1);
    EXPECT_EQ(device->GetLockingEnabled(), 1);
    EXPECT_FALSE(log->ContainsSecret("user password"));
    EXPECT_FALSE(log->ContainsSecret(msid));
    // Destroyed before the check, so that nothing the device still holds can be taken for a user
    // client left open.
    device.reset();
    road.ExpectEveryCommandTookTheRoad();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, OpalStoryTest,
    ::testing::Values(OpalCase{false, EmulatorRoute::Direct},
                      OpalCase{false, EmulatorRoute::ThroughDriver},
                      OpalCase{true, EmulatorRoute::Direct},
                      OpalCase{true, EmulatorRoute::ThroughDriver}),
    [](const ::testing::TestParamInfo<OpalCase>& info) {
        return std::string(info.param.nvme ? "Snt" : "Sat") + RouteName(info.param.route);
    });

// --- status and sense, end to end -----------------------------------------------

// INQUIRY of 36 bytes through the OS layer; the sense buffer comes back as filled.
OSALStatus Inquiry(EmulatorFixture& rig, uint64_t handle, Bytes& data, Bytes& sense) {
    // Byte 0 is the INQUIRY opcode and byte 4 the allocation length. The 36 there has to agree
    // with the size given to data in the next line.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    // Cleared on each call, so a caller can tell from the zeros that a failed command delivered
    // nothing.
    data.assign(36, 0);
    // 32 bytes is more than the 18 the driver hands over, which leaves room to see what happens
    // beyond them.
    sense.assign(32, 0);
    return rig.osal.SendSCSICommand(handle, cdb, sizeof(cdb), data.data(), data.size(), kScsiDirIn,
                                    30, sense.data(), static_cast<uint8_t>(sense.size()));
}

struct MappingCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // need has to be at namespace scope.
    void (*arrange)(EmulatedDrive&);
    // The two roads have separate expectations because the driver road can lose the reason for a
    // failure, as the rows for a missing device and missing power show.
    OSALStatus direct;
    OSALStatus throughDriver;
};

void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

// Sense key ILLEGAL REQUEST with 24h/00h, invalid field in CDB. The test compares this whole
// vector with the first 18 bytes of the returned sense, so it has to be exactly 18 bytes long.
const Bytes kIllegalRequest = ScsiSense::Fixed(ScsiSense::kIllegalRequest, 0x24, 0x00);

class StatusMappingTest
    : public ::testing::TestWithParam<std::tuple<MappingCase, EmulatorRoute>> {};

// One INQUIRY against a drive that has first been put into the state of the case. What is checked
// beside the status depends on the outcome: the data after success, untouched data otherwise, and
// also the sense after a check condition.
TEST_P(StatusMappingTest, OsLayerStatus) {
    const MappingCase& c = std::get<0>(GetParam());
    const EmulatorRoute route = std::get<1>(GetParam());
    RoadRig road(route, false);
    c.arrange(road.drive);
    Bytes data, sense;
    const uint64_t handle = road.drive.Handle();
    const OSALStatus status = Inquiry(road.rig, handle, data, sense);
    EXPECT_EQ(status, route == EmulatorRoute::ThroughDriver ? c.throughDriver : c.direct);
    if (status == kOsalSuccess) {
        // Bytes 8 to 15 of INQUIRY data are the vendor identification, padded with spaces to eight
        // characters, hence the blank at the end.
        EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 16), "KORVANE ");
    } else {
        EXPECT_EQ(data, Bytes(36, 0));
    }
    if (status == kOsalCheckCondition) {
        // The driver hands over 18 bytes of sense; the direct road all of them.
        EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 18), kIllegalRequest);
    }
}

// The roads agree where the task completes (Good, CheckCondition) and where the drive cannot even
// be opened (Vanished). They differ where the call itself fails: the direct road passes on the
// specific reason, while the driver road reports one general failure.
const MappingCase kMappingCases[] = {
    {"Good", [](EmulatedDrive&) {}, kOsalSuccess, kOsalSuccess},
    {"CheckCondition", [](EmulatedDrive& d) { d.RefuseCommands(kIllegalRequest); },
     kOsalCheckCondition, kOsalCheckCondition},
    // The drive's bridge does not end the command: on the driver road the
    // task is not complete, which the driver answers with kIOReturnError.
    {"NotCompletedNoDevice", [](EmulatedDrive& d) { d.FailCalls(kIOReturnNoDevice); },
     kOsalNoDevice, kOsalCallFailed},
    {"NotCompletedNoPower", [](EmulatedDrive& d) { d.FailCalls(kIOReturnNoPower); }, kOsalNoPower,
     kOsalCallFailed},
    {"Vanished", [](EmulatedDrive& d) { d.Vanish(); }, kOsalOpenFailed, kOsalOpenFailed},
};

INSTANTIATE_TEST_SUITE_P(
    Roads, StatusMappingTest,
    ::testing::Combine(::testing::ValuesIn(kMappingCases),
                       ::testing::Values(EmulatorRoute::Direct, EmulatorRoute::ThroughDriver)),
    [](const ::testing::TestParamInfo<std::tuple<MappingCase, EmulatorRoute>>& info) {
        return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
    });

// --- the sense rule with the ATA verdict ------------------------------------------

struct AtaCase {
    const char* name;
    // ERROR and STATUS as the drive's ATA registers hold them. The verdict is expected on both
    // roads alike.
    uint8_t error;
    uint8_t status;
    OSALStatus verdict;
};

void PrintTo(const AtaCase& c, std::ostream* os) {
    *os << c.name;
}

class AtaVerdictTest : public ::testing::TestWithParam<std::tuple<AtaCase, EmulatorRoute>> {};

// Sends the same refusal twice, first through CSATProtocol to see the verdict, then straight
// through the OS layer to see the sense bytes the verdict has to be drawn from.
TEST_P(AtaVerdictTest, CutSenseKeepsTheVerdict) {
    const AtaCase& c = std::get<0>(GetParam());
    const EmulatorRoute route = std::get<1>(GetParam());
    RoadRig road(route, false);
    ScsiSense::AtaStatusOutput registers;
    registers.error = c.error;
    registers.status = c.status;
    // The drive ends the pass-through with CK_COND: descriptor sense with
    // the ATA Status Return descriptor, STATUS at sense byte 21.
    const Bytes driveSense = ScsiSense::AtaPassThroughStatus(registers, true);
    // The test reads up to index 21, so 22 bytes are the least it can work with. The descriptor
    // begins at byte 8 with its code 09h, and STATUS is its byte 13: 8 + 13 = 21.
    ASSERT_GE(driveSense.size(), 22u);
    ASSERT_EQ(driveSense[8], 0x09);
    // Armed for one command with opcode 85h, ATA PASS-THROUGH(16), and therefore armed again
    // before the second command below.
    road.drive.RefuseCommands(driveSense, 1, 0x85);

    CSATProtocol protocol(&road.rig.osal);
    // The last two entries, A0h and E5h, are the values that stand in bytes 13 and 14 of the
    // hand-built CDB further down.
    const AtaRegisterBlock command = {0, 0, 0, 0, 0, 0xA0, 0xE5};  // CHECK POWER MODE
    // On the driver road sense byte 21 reads 41h in all the cases, while the expected verdicts
    // differ. The verdict therefore has to come from the first 18 bytes, which both roads deliver
    // unchanged.
    EXPECT_EQ(protocol.AtaPassThrough16(road.drive.Handle(), command, nullptr, nullptr,
                                        kAtaPassNonData, 30, false),
              c.verdict);
    // Exactly one command: the protocol neither retried nor sent a request of its own to fetch the
    // registers.
    ASSERT_EQ(road.drive.Trace().size(), 1u);

    // What the OS layer gets: the 18 bytes of auto-sense, and on the driver
    // road STATUS replaced by DRDY|ERR (sense byte 21 lies beyond the 18).
    road.drive.RefuseCommands(driveSense, 1, 0x85);
    // In byte 1, 06h selects the non-data protocol. In byte 2, 2Ch includes the CK_COND bit (20h),
    // which asks for the registers even when the command went well.
    const uint8_t cdb[16] = {0x85, 0x06, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0};
    Bytes sense(32, 0);
    ASSERT_EQ(road.rig.osal.SendSCSICommand(road.drive.Handle(), cdb, 16, nullptr, 0, kScsiDirNone,
                                            30, sense.data(), 32),
              kOsalCheckCondition);
    EXPECT_EQ(Bytes(sense.begin(), sense.begin() + 18),
              Bytes(driveSense.begin(), driveSense.begin() + 18));
    if (route == EmulatorRoute::ThroughDriver) {
        // The 32 byte buffer less 18 leaves 14 bytes. Sense byte 21 is index 3 here, and 41h is
        // DRDY (40h) with ERR (01h); the zeros around it show that nothing else beyond the 18 was
        // written.
        Bytes beyond(14, 0);
        beyond[21 - 18] = 0x41;
        EXPECT_EQ(Bytes(sense.begin() + 18, sense.end()), beyond);
    } else {
        // The direct road delivers the whole sense, so the drive's real STATUS is still there.
        EXPECT_EQ(sense[21], c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AtaVerdictTest,
    ::testing::Combine(
        ::testing::Values(
            // The command failed: ABRT in ERROR, ERR in STATUS (ABORTED COMMAND).
            AtaCase{"AbortedIsAFailure", ScsiSense::kAtaErrorAbort, 0x51, kOsalCheckCondition},
            // The command went well; CK_COND made it a RECOVERED ERROR, 00h/1Dh.
            AtaCase{"RecoveredIsASuccess", 0x00, 0x50, kOsalSuccess},
            AtaCase{"DeviceFaultWithoutErrorIsASuccess", 0x00, 0x70, kOsalSuccess}),
        ::testing::Values(EmulatorRoute::Direct, EmulatorRoute::ThroughDriver)),
    [](const ::testing::TestParamInfo<std::tuple<AtaCase, EmulatorRoute>>& info) {
        return std::string(std::get<0>(info.param).name) + RouteName(std::get<1>(info.param));
    });

// --- the mends, seen by an application ------------------------------------------

// The driver service of a drive, found the way the OS layer finds it.
io_service_t FindService(uint64_t handle) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMainPortDefault,
                                     IOServiceMatching("com_korvane_driver_RoamingDisk"),
                                     &iterator) != kIOReturnSuccess)
        return IO_OBJECT_NULL;
    io_service_t found = IO_OBJECT_NULL;
    // Each service from the iterator carries a reference that has to be given back. The first
    // match leaves through continue with its reference kept, and the loop runs on so that the
    // remaining services are fetched and released too.
    while (io_service_t service = IOIteratorNext(iterator)) {
        uint64_t id = 0;
        if (found == IO_OBJECT_NULL && IORegistryEntryGetRegistryEntryID(service, &id) == 0 &&
            id == handle) {
            found = service;
            continue;
        }
        IOObjectRelease(service);
    }
    IOObjectRelease(iterator);
    // The caller owns the reference of a service found here and has to release it; the result is
    // IO_OBJECT_NULL if no registry ID equals the handle.
    return found;
}

class DriverMendTest : public ::testing::Test {
protected:
    DriverMendTest() : road(EmulatorRoute::ThroughDriver, false) {}
    // The tests open the service directly, so a rig without the driver or a service that is not
    // found stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(road.rig.ThroughDriver());
        service = FindService(road.drive.Handle());
        ASSERT_NE(service, IO_OBJECT_NULL);
    }
    // Runs before the fixture's members are destroyed, so the reference is given up while the rig
    // still exists.
    void TearDown() override { IOObjectRelease(service); }

    // The one struct is both input and output, so a call can overwrite the request. Callers that
    // send several build each one anew.
    IOReturn Call(io_connect_t connection, uint32_t selector, _SCSI_COMMAND& request) {
        size_t outputSize = sizeof(request);
        return IOConnectCallMethod(connection, selector, nullptr, 0, &request, sizeof(request),
                                   nullptr, nullptr, &request, &outputSize);
    }

    RoadRig road;
    io_service_t service = IO_OBJECT_NULL;
};

TEST_F(DriverMendTest, OnlyALocalUserOpensTypeZero) {
    IORegistry& registry = IORegistry::Instance();
    // The registry is a single instance shared by the process, so the original credentials are
    // kept here to be put back at the end.
    const IOTaskCredentials own = registry.TaskCredentials(mach_task_self());
    IOTaskCredentials remote = own;
    remote.localSession = false;
    const task_port_t otherTask = 0x5107;
    // Each refused row differs from the accepted one in one respect: the type, the session, or a
    // task that has no credentials.
    const struct {
        const char* name;
        task_port_t task;
        IOTaskCredentials credentials;
        uint32_t type;
        IOReturn expected;
    } cases[] = {
        {"local user", mach_task_self(), own, 0, kIOReturnSuccess},
        {"type 1", mach_task_self(), own, 1, kIOReturnNotPrivileged},
        {"remote session", mach_task_self(), remote, 0, kIOReturnNotPrivileged},
        {"task without credentials", otherTask, IOTaskCredentials{}, 0, kIOReturnNotPrivileged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Credentials are set for the test's own task only; the other task has to stay unknown to
        // the registry for its row to mean anything.
        if (c.task == mach_task_self()) registry.SetTaskCredentials(c.task, c.credentials);
        // Reset for each row, so the test below closes only a connection that this row has opened.
        io_connect_t connection = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceOpen(service, c.task, c.type, &connection), c.expected);
        if (connection != IO_OBJECT_NULL) IOServiceClose(connection);
    }
    // The application's own road, from a remote session: the drive cannot be opened.
    registry.SetTaskCredentials(mach_task_self(), remote);
    Bytes data, sense;
    EXPECT_EQ(Inquiry(road.rig, road.drive.Handle(), data, sense), kOsalOpenFailed);
    EXPECT_TRUE(road.drive.Trace().empty());
    // Put back before the last INQUIRY, which shows that the refusal depended on the credentials
    // and left the driver usable.
    registry.SetTaskCredentials(mach_task_self(), own);
    EXPECT_EQ(Inquiry(road.rig, road.drive.Handle(), data, sense), kOsalSuccess);
}

TEST_F(DriverMendTest, LengthCapAndDirectionBeforeAnything) {
    io_connect_t connection = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    std::vector<uint8_t> buffer(512);
    // The first length is 1,048,577, one byte over 1 MiB, and the second is the largest 64-bit
    // value. Both exceed the 512 byte buffer by far, so they have to be refused before the buffer
    // is touched. A zero length with a data direction has a code of its own here, unlike the
    // kIOReturnBadArgument of the service's SendScsiCommand.
    const struct {
        uint8_t direction;
        uint64_t length;
        IOReturn expected;
    } cases[] = {
        {2, 1024 * 1024 + 1, kIOReturnBadArgument},
        {1, ~uint64_t(0), kIOReturnBadArgument},
        {3, 512, kIOReturnBadArgument},
        {2, 0, static_cast<IOReturn>(0xE0000001)},
        {2, 512, kIOReturnSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.direction));
        _SCSI_COMMAND request;
        // Clears the fields not set below and whatever the previous row's call wrote back.
        std::memset(&request, 0, sizeof(request));
        request.dataDirection = c.direction;
        request.dataBuffer = reinterpret_cast<uintptr_t>(buffer.data());
        request.dataLength = c.length;
        request.cdb[0] = 0x12;
        request.cdb[4] = 36;
        request.cdbLength = 6;
        EXPECT_EQ(Call(connection, 0, request), c.expected);
    }
    IOServiceClose(connection);
    // Only the last, sound request reached the drive.
    ASSERT_EQ(road.drive.Trace().size(), 1u);
    // Byte 4 counts the bytes that follow it: 36 in all less bytes 0 to 4 gives 31. Reading it
    // from the caller's buffer also shows that the data arrived there.
    EXPECT_EQ(buffer[4], 36 - 5);  // INQUIRY's additional length
}

TEST_F(DriverMendTest, SelectorOneClosesOnlyTheConnection) {
    io_connect_t connection = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    // Selector 1 takes no input and gives no output, so the output size passed in is zero as well.
    size_t none = 0;
    EXPECT_EQ(IOConnectCallMethod(connection, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                  &none),
              kIOReturnSuccess);
    _SCSI_COMMAND request;
    std::memset(&request, 0, sizeof(request));
    request.cdbLength = 6;  // TEST UNIT READY
    // Any failure will do: what matters is that the connection no longer carries commands. The
    // all-zero CDB is a valid command, so its content is not the reason for the refusal.
    EXPECT_NE(Call(connection, 0, request), kIOReturnSuccess);
    // The connection itself is still open to the caller after selector 1 and has to be closed as
    // usual.
    EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
    EXPECT_TRUE(road.drive.Trace().empty());

    // The driver still serves the drive.
    kernel::IOService* driver = road.rig.DriverOf(road.drive);
    // Selector 1 must end the client and not the service, so the driver has to be registered,
    // still active and able to serve a new connection.
    EXPECT_TRUE(driver->isRegistered());
    EXPECT_FALSE(driver->isInactive());
    Bytes data, sense;
    EXPECT_EQ(Inquiry(road.rig, road.drive.Handle(), data, sense), kOsalSuccess);
    // The INQUIRY just sent is the only entry in the trace, and this check needs at least one.
    road.ExpectEveryCommandTookTheRoad();
}

}  // namespace
