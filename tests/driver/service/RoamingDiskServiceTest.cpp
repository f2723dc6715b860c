// The pass-through driver service over the kernel stand-in: matching and
// start, and one command from request to task and back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/common/TempDir.h"
#include "tests/driver/DriverRig.h"

namespace {

using kernel::OSDictionary;
using kernel::OSNumber;
using kernel::OSString;
using kernel::SCSITaskStep;

// The vendor number that the driver's identifiers carry. Tests that need a disk of another maker
// use kVendor + 1.
constexpr uint32_t kVendor = BuildSettings::kUsbVendorId;

// --- bundle and probe -----------------------------------------------------------

TEST(RoamingDiskBundle, PropertyListReadsBackWithAnIndependentReader) {
    // Python's own property-list reader checks the generated file.
    TempDir dir;
    const std::string path = dir.Path() + "/Info.plist";
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before Python opens it.
    std::ofstream(path) << RoamingDiskBundleInfo();
    // Prints everything to be checked on one line: version, bundle identifier, class, then each
    // vendor:product pair in hexadecimal, in the order of the property list.
    const std::string command =
        "python3 -c \"import plistlib,sys; p=plistlib.load(open(sys.argv[1],'rb')); "
        "r=p['IOKitPersonalities']['RoamingDisk']; "
        "print(p['CFBundleShortVersionString'], p['CFBundleIdentifier'], r['IOClass'], "
        "' '.join('%x:%x' % (e['VendorID'], e['ProductID']) for e in r['Identifiers'].values()))\" " +
        path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096] = {};
    // The result is kept and asserted only after pclose, so that a failed read does not leave the
    // pipe open.
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    // A nonzero exit status covers a Python that cannot be run, a file it cannot parse and a key
    // that is not there.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(read);

    // Built in the order of the Python print statement, with the single spaces that print puts
    // between its arguments.
    std::string expected = std::string("2.1.0 ") + BuildSettings::kDriverBundleId +
                           " com_korvane_driver_RoamingDisk";
    char pair[32];
    // Follows kProductIdTable in order, so the test fixes the sequence of the identifiers as well
    // as their values. An extra pair in the file would make the line longer and fail the
    // comparison.
    for (size_t i = 0; i < 15; ++i) {
        std::snprintf(pair, sizeof(pair), "%s%x:%x", i == 0 ? " " : " ", unsigned(kVendor),
                      unsigned(BuildSettings::kProductIdTable[i]));
        expected += pair;
    }
    // fgets keeps the line end, so the newline is part of the expected text; a line cut off by the
    // buffer would not match.
    EXPECT_EQ(std::string(line), expected + "\n");
}

// Builds a fresh rig for each product, so every table entry has to be matched, probed and started
// by itself.
TEST(RoamingDiskBundle, EveryProductOfTheBuildSettingsIsClaimed) {
    for (uint32_t product : BuildSettings::kProductIdTable) {
        SCOPED_TRACE(product);
        DriverRig rig(kVendor, product);
        ASSERT_NE(rig.driver, nullptr);
        EXPECT_EQ(rig.score, 70000);
        EXPECT_TRUE(rig.driver->isRegistered());
    }
    // Another maker's disk keeps the personality's own score.
    DriverRig foreign(kVendor + 1, BuildSettings::kProductIdTable[13]);
    // The product number is one of ours, so only the vendor number differs. This shows that both
    // have to agree before the score is raised.
    EXPECT_EQ(foreign.score, 5000);
}

// A personality whose "Identifiers" hold the given entries.
struct IdentifierEntry {
    const char* key;           // null: the value is a number, not a dictionary
    // When true the entry gets kVendor; when false it has no "VendorID" at all.
    bool hasVendor;
    const char* productKey;    // null: no product number
    uint32_t product;
    const char* secondKey;     // a second product key, or null
    uint32_t secondProduct;
};

struct ProbeCase {
    const char* name;
    std::vector<IdentifierEntry> entries;
    // When false the driver is probed on a bare nub that was not published under a USB device, so
    // there are no numbers to compare with.
    bool parentHasIds;
    // 70000 for a match, or 1234, the score that ProbeWith hands in, when probe is to leave it
    // alone.
    int32_t expected;
};

// Builds a personality from the case, runs init, attach and probe by hand without start, and
// returns the score as probe left it. All references are given back on the way, since the test
// compares the number of live objects.
int32_t ProbeWith(const ProbeCase& c) {
    // The product number of the published disk. An entry matches if its product is 0x7106, so
    // 0x7107 and 0x7001 in the table stand for other products.
    const uint32_t product = 0x7106;
    OSDictionary* identifiers = OSDictionary::withCapacity(4);
    for (const IdentifierEntry& e : c.entries) {
        if (e.key == nullptr) {
            OSNumber* junk = OSNumber::withNumber(1, 32);
            identifiers->setObject("junk", junk);
            // The dictionary holds its own reference to what is put in it, so the local one is
            // dropped at once. The same pattern is repeated for each object below.
            junk->release();
            continue;
        }
        OSDictionary* entry = OSDictionary::withCapacity(3);
        // Made even if the entry is to have no vendor, so that it can be released the same way in
        // both cases.
        OSNumber* vendor = OSNumber::withNumber(kVendor, 32);
        if (e.hasVendor) entry->setObject("VendorID", vendor);
        vendor->release();
        // Takes the first key before the second; a null key means that the number is left out.
        for (auto [key, value] : {std::pair(e.productKey, e.product),
                                  std::pair(e.secondKey, e.secondProduct)}) {
            if (key == nullptr) continue;
            OSNumber* number = OSNumber::withNumber(value, 32);
            entry->setObject(key, number);
            number->release();
        }
        identifiers->setObject(e.key, entry);
        entry->release();
    }
    OSDictionary* personality = OSDictionary::withCapacity(4);
    personality->setObject("Identifiers", identifiers);
    identifiers->release();

    // Declared before the nub is published with its address, and in scope until after the nub is
    // removed.
    ScriptedTarget target;
    kernel::IOSCSIProtocolInterface* nub =
        c.parentHasIds ? kernel::PublishUsbMassStorage(kVendor, product, &target) : nullptr;
    if (nub == nullptr) {
        nub = new kernel::IOSCSILogicalUnitNub;
        nub->init();
    }
    // The personalities that the bundle returns are not used here, as the test supplies its own.
    // The load comes before the class is allocated by name.
    LoadRoamingDiskBundle()->release();
    kernel::IOService* driver = OSDynamicCast(
        kernel::IOService,
        kernel::OSMetaClass::allocClassWithName("com_korvane_driver_RoamingDisk"));
    // An arbitrary value, different from both 70000 and 5000, that makes an untouched score
    // recognisable.
    int32_t score = 1234;
    EXPECT_TRUE(driver->init(personality));
    EXPECT_TRUE(driver->attach(nub));
    // probe returns the driver in all the cases, so a disk without a match is not refused; it just
    // keeps the score it came with.
    EXPECT_EQ(driver->probe(nub, &score), driver);
    // Takes the steps back in reverse: the driver leaves the nub and is released before the nub is
    // removed.
    driver->detach(nub);
    driver->release();
    personality->release();
    kernel::RemoveUsbMassStorage(nub);
    return score;
}

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, ScoreFollowsTheIdentifiers) {
    // The count is taken around the whole of ProbeWith, so a reference that probe itself leaks on
    // an entry it skips fails the test too.
    const size_t before = kernel::OSObject::LiveObjectCount();
    EXPECT_EQ(ProbeWith(GetParam()), GetParam().expected);
    EXPECT_EQ(kernel::OSObject::LiveObjectCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, ProbeTest,
    ::testing::Values(
        ProbeCase{"OnlyProductId1TB", {{"a", true, "ProductID_1TB", 0x7106, nullptr, 0}}, true, 70000},
        ProbeCase{"ProductId500GB", {{"a", true, "ProductID_500GB", 0x7106, nullptr, 0}}, true, 70000},
        ProbeCase{"OtherProduct", {{"a", true, "ProductID", 0x7107, nullptr, 0}}, true, 1234},
        // "ProductID" comes first: its number is the entry's product.
        ProbeCase{"FirstProductKeyWins",
                  {{"a", true, "ProductID", 0x7107, "ProductID_1TB", 0x7106}}, true, 1234},
        ProbeCase{"EntryWithoutVendorSkipped",
                  {{"a", false, "ProductID", 0x7106, nullptr, 0}}, true, 1234},
        ProbeCase{"EntryWithoutProductSkipped", {{"a", true, nullptr, 0, nullptr, 0}}, true, 1234},
        ProbeCase{"NonDictionarySkipped",
                  {{nullptr, false, nullptr, 0, nullptr, 0},
                   {"b", true, "ProductID", 0x7106, nullptr, 0}},
                  true, 70000},
        ProbeCase{"LaterEntryMatches",
                  {{"a", true, "ProductID", 0x7001, nullptr, 0},
                   {"b", true, "ProductID", 0x7106, nullptr, 0}},
                  true, 70000},
        ProbeCase{"NoUsbIdentityAbove", {{"a", true, "ProductID", 0x7106, nullptr, 0}}, false,
                  1234}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// --- start -------------------------------------------------------------------------

// A direct-access driver of another maker that refuses to terminate.
class StubbornDisk : public kernel::IOSCSIPeripheralDeviceType00 {
public:
    // Stands for a driver that refuses to give way, which the start of our driver has to survive
    // without taking the nub.
    bool terminate(IOOptionBits) override { return false; }
};

// Starts a competing driver on a nub, so that it holds the nub open.
template <class T>
T* StartCompetitor(kernel::IOSCSIProtocolInterface* nub) {
    // The new object starts with one reference. Once that is released below, the returned pointer
    // is borrowed: it is valid only as long as the driver stays attached, unless the caller
    // retains it.
    T* other = new T;
    EXPECT_TRUE(other->init());
    EXPECT_TRUE(other->attach(nub));
    EXPECT_TRUE(other->start(nub));
    other->release();  // the attachment holds it
    return other;
}

// Our driver first fails to open the nub, has the other disk driver terminated, and succeeds at
// its second start.
TEST(RoamingDiskStart, StopsTheCompetingDiskDriverAndStartsAgain) {
    const size_t before = kernel::OSObject::LiveObjectCount();
    {
        ScriptedTarget target;
        kernel::IOSCSIProtocolInterface* nub =
            kernel::PublishUsbMassStorage(kVendor, 0x7106, &target);
        kernel::IOSCSIPeripheralDeviceType00* other =
            StartCompetitor<kernel::IOSCSIPeripheralDeviceType00>(nub);
        // Termination detaches the competitor and with that drops the reference that kept it
        // alive. This extra one lets the test still look at the object afterwards.
        other->retain();
        // Checks the starting point: without a competitor that really holds the nub, our driver
        // would succeed at its first attempt and the test would show nothing.
        ASSERT_TRUE(nub->isOpen(other));

        OSDictionary* personalities = LoadRoamingDiskBundle();
        // The personality is borrowed from personalities, so the outer dictionary may be released
        // only after the match is done with it.
        OSDictionary* personality = OSDynamicCast(
            OSDictionary, personalities->getObject(personalities->getKey(0)->getCStringNoCopy()));
        kernel::IOService* driver = kernel::MatchPersonality(nub, personality);
        ASSERT_NE(driver, nullptr);
        EXPECT_TRUE(driver->isRegistered());
        EXPECT_TRUE(nub->isOpen(driver));
        // The competitor started once, ours twice.
        EXPECT_EQ(nub->openAttempts(), 3u);
        // Inactive and without a provider: the competitor was terminated and has left the nub, and
        // was not merely made to close it.
        EXPECT_TRUE(other->isInactive());
        EXPECT_EQ(other->getProvider(), nullptr);
        EXPECT_EQ(nub->getClientCount(), 1u);
        other->release();
        personalities->release();
        // Our driver is still attached here and is not released by the test; it has to go with the
        // nub for the final count to come out even.
        kernel::RemoveUsbMassStorage(nub);
    }
    EXPECT_EQ(kernel::OSObject::LiveObjectCount(), before);
}

// The opposite outcome: if the competitor stays, our driver has to give up after one attempt and
// leave the nub as it was.
TEST(RoamingDiskStart, FailsWhenTheCompetitorCannotBeStopped) {
    const size_t before = kernel::OSObject::LiveObjectCount();
    {
        ScriptedTarget target;
        kernel::IOSCSIProtocolInterface* nub =
            kernel::PublishUsbMassStorage(kVendor, 0x7106, &target);
        StubbornDisk* other = StartCompetitor<StubbornDisk>(nub);
        OSDictionary* personalities = LoadRoamingDiskBundle();
        OSDictionary* personality = OSDynamicCast(
            OSDictionary, personalities->getObject(personalities->getKey(0)->getCStringNoCopy()));
        // The two open attempts checked next are the competitor's own and the one failed attempt
        // of our driver. A second start would have made them three.
        EXPECT_EQ(kernel::MatchPersonality(nub, personality), nullptr);
        // Only the first start ran; the stubborn driver keeps the nub.
        EXPECT_EQ(nub->openAttempts(), 2u);
        EXPECT_TRUE(nub->isOpen(other));
        // Only the stubborn driver is attached, so ours has detached itself after its failed
        // start.
        EXPECT_EQ(nub->getClientCount(), 1u);
        personalities->release();
        // Let the stubborn driver go so the nub can end.
        other->stop(nub);
        // The attachment held the last reference, so the pointer must not be used after this line.
        other->detach(nub);
        kernel::RemoveUsbMassStorage(nub);
    }
    EXPECT_EQ(kernel::OSObject::LiveObjectCount(), before);
}

// --- one command ----------------------------------------------------------------

class ServiceCommandTest : public ::testing::Test {
protected:
    // The tests use rig.driver without checking it, so a driver that did not start has to end the
    // test here.
    void SetUp() override { ASSERT_NE(rig.driver, nullptr); }

    // A sense area filled with a pattern, to see which bytes the driver writes.
    static void Pattern(_SCSI_COMMAND& request) {
        // All the bytes differ, so a copy to the wrong place would show as well. Byte 21, for
        // instance, holds A0h + 15h = B5h, the value the sense cases start from.
        for (size_t i = 0; i < sizeof(request.senseData); ++i)
            request.senseData[i] = static_cast<uint8_t>(0xA0 + i);
    }

    DriverRig rig;
    uint8_t buffer[512] = {};
};

// 6, 10, 12 and 16 bytes are the lengths accepted. The others lie below, between and above them,
// and have to be refused without a task reaching the target.
TEST_F(ServiceCommandTest, CdbLengthsOfTheFamilyOnly) {
    const struct {
        uint8_t length;
        IOReturn expected;
    } cases[] = {{6, kIOReturnSuccess},      {10, kIOReturnSuccess},    {12, kIOReturnSuccess},
                 {16, kIOReturnSuccess},     {0, kIOReturnBadArgument}, {8, kIOReturnBadArgument},
                 {14, kIOReturnBadArgument}, {20, kIOReturnBadArgument}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.length));
        // The target collects what it has seen over all rows, so it is emptied to keep the counts
        // below per row.
        rig.target.seen.clear();
        _SCSI_COMMAND request = MakeRequest(0, nullptr, 0, c.length);
        EXPECT_EQ(rig.driver->SendScsiCommand(&request, nullptr), c.expected);
        EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
        if (c.expected == kIOReturnSuccess) {
            ASSERT_EQ(rig.target.seen.size(), 1u);
            // The target has to see exactly the given number of CDB bytes, neither cut short nor
            // padded to 16.
            EXPECT_EQ(rig.target.seen[0].cdb,
                      std::vector<uint8_t>(request.cdb, request.cdb + c.length));
        } else {
            EXPECT_TRUE(rig.target.seen.empty());
        }
    }
}

TEST_F(ServiceCommandTest, TaskCarriesTimeoutDirectionAndBuffer) {
    // Direction 1 writes to the drive, so the memory is described as going out; direction 2 reads
    // from it, so the memory is described as coming in.
    const struct {
        uint8_t direction;
        kernel::IODirection memory;
    } cases[] = {{1, kernel::kIODirectionOut}, {2, kernel::kIODirectionIn}};
    for (const auto& c : cases) {
        rig.target.seen.clear();
        // The request itself names no buffer: the data pointer is the second argument of
        // SendScsiCommand, and that is the one the task has to carry. The 45000 has to arrive in
        // milliseconds, unscaled.
        _SCSI_COMMAND request = MakeRequest(c.direction, nullptr, sizeof(buffer), 16, 45000);
        ASSERT_EQ(rig.driver->SendScsiCommand(&request, buffer), kIOReturnSuccess);
        ASSERT_EQ(rig.target.seen.size(), 1u);
        const ScriptedTarget::Seen& seen = rig.target.seen[0];
        EXPECT_EQ(seen.direction, c.direction);
        EXPECT_EQ(seen.timeoutMs, 45000u);
        EXPECT_EQ(seen.requestedCount, sizeof(buffer));
        EXPECT_TRUE(seen.hasBuffer);
        EXPECT_EQ(seen.bufferDirection, c.memory);
    }
    EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
}

TEST_F(ServiceCommandTest, NotCompletedReleasesOnlyTheTaskAndWritesNothing) {
    // The target also offers a check condition and sense bytes. If the service response says that
    // the task did not complete, both have to be ignored.
    rig.target.response = kernel::SCSIServiceResponse::ServiceDeliveryOrTargetFailure;
    rig.target.status = kernel::kSCSITaskStatusCheckCondition;
    rig.target.sense = {0x70, 0, 0x05};
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    // A marker no SCSI command here returns, so a status written in spite of the failure would be
    // seen.
    request.taskStatus = 0x55;
    Pattern(request);
    const _SCSI_COMMAND before = request;
    EXPECT_EQ(rig.driver->SendScsiCommand(&request, nullptr), kIOReturnError);
    // Compares the whole request and not just status and sense, so a change to any field fails.
    EXPECT_EQ(std::memcmp(&request, &before, sizeof(request)), 0);
    EXPECT_EQ(rig.target.seen.size(), 1u);
    EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
}

TEST_F(ServiceCommandTest, GoodLeavesTheSenseAreaAsItCame) {
    _SCSI_COMMAND request = MakeRequest(2, nullptr, sizeof(buffer));
    request.taskStatus = 0x55;
    Pattern(request);
    const _SCSI_COMMAND before = request;
    ASSERT_EQ(rig.driver->SendScsiCommand(&request, buffer), kIOReturnSuccess);
    // The marker 55h has to give way to the real status: a completed task reports its status even
    // when that is zero.
    EXPECT_EQ(request.taskStatus, 0);
    EXPECT_EQ(std::memcmp(request.senseData, before.senseData, sizeof(request.senseData)), 0);
}

struct SenseCase {
    const char* name;
    std::vector<uint8_t> sense;  // what the family holds as auto-sense
    uint8_t byte21;              // sense byte 21 after the command (came in as 0xB5)
};

void PrintTo(const SenseCase& c, std::ostream* os) {
    *os << c.name;
}

// ServiceCommandTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SenseRuleTest : public ServiceCommandTest, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(SenseRuleTest, EighteenBytesAndTheAtaStatusBits) {
    rig.target.status = kernel::kSCSITaskStatusCheckCondition;
    rig.target.sense = GetParam().sense;
    // Bytes not given by the case become CCh, a value the pattern does not use in this area, so a
    // driver that copied more than 18 bytes would be noticed.
    rig.target.sense.resize(32, 0xCC);  // more than 18 bytes on offer
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0, 16);
    Pattern(request);
    const _SCSI_COMMAND before = request;
    ASSERT_EQ(rig.driver->SendScsiCommand(&request, nullptr), kIOReturnSuccess);
    // Status 2 is CHECK CONDITION. The call itself still succeeds, because the task did complete;
    // the caller has to look at taskStatus too.
    EXPECT_EQ(request.taskStatus, 2);
    EXPECT_EQ(std::vector<uint8_t>(request.senseData, request.senseData + 18),
              std::vector<uint8_t>(rig.target.sense.begin(), rig.target.sense.begin() + 18));
    // Beyond the 18 bytes the caller's own pattern has to remain, except for byte 21 if sense byte
    // 8 is 09h. There 41h is added by OR to what the caller had: B5h | 41h = F5h. The 50h that the
    // first case offers at that place does not get through.
    for (size_t i = 18; i < sizeof(request.senseData); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(request.senseData[i], i == 21 ? GetParam().byte21 : before.senseData[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sense, SenseRuleTest,
    ::testing::Values(
        // descriptor format, ATA Status Return first: STATUS gets DRDY|ERR
        SenseCase{"AtaStatusReturn",
                  {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0, 0, 0, 0,
                   0, 0, 0, 0, 0, 0x50},
                  0xB5 | 0x41},
        // fixed format whose byte 8 happens to be 09h: the same change
        SenseCase{"FixedWithByte8Nine",
                  {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0x09, 0, 0, 0, 0x24, 0},
                  0xB5 | 0x41},
        SenseCase{"FixedIllegalRequest", {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0},
                  0xB5}),
    [](const ::testing::TestParamInfo<SenseCase>& info) { return info.param.name; });

// The target has no sense to give, so the status alone is reported and the caller's sense area
// stays as it was, byte 21 included.
TEST_F(ServiceCommandTest, CheckConditionWithoutAutoSenseKeepsTheSenseArea) {
    rig.target.status = kernel::kSCSITaskStatusCheckCondition;
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    Pattern(request);
    const _SCSI_COMMAND before = request;
    ASSERT_EQ(rig.driver->SendScsiCommand(&request, nullptr), kIOReturnSuccess);
    EXPECT_EQ(request.taskStatus, 2);
    EXPECT_EQ(std::memcmp(request.senseData, before.senseData, sizeof(request.senseData)), 0);
}

TEST_F(ServiceCommandTest, EveryRefusedStepReturnsTheTask) {
    // Goes through the preparation of a task step by step. Failing to get a task counts as lack of
    // memory; a setting that the family refuses, as an internal error.
    const struct {
        SCSITaskStep step;
        IOReturn expected;
    } cases[] = {
        {SCSITaskStep::GetTask, kIOReturnNoMemory},
        {SCSITaskStep::Reset, kIOReturnInternalError},
        {SCSITaskStep::CommandDescriptorBlock, kIOReturnInternalError},
        {SCSITaskStep::Timeout, kIOReturnInternalError},
        {SCSITaskStep::Direction, kIOReturnInternalError},
        {SCSITaskStep::TransferCount, kIOReturnInternalError},
        {SCSITaskStep::DataBuffer, kIOReturnInternalError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        // Arms one refusal for this row, so the command fails at just this step.
        rig.nub->FailStep(c.step);
        _SCSI_COMMAND request = MakeRequest(2, nullptr, sizeof(buffer));
        request.taskStatus = 0x55;
        EXPECT_EQ(rig.driver->SendScsiCommand(&request, buffer), c.expected);
        // The request is written only after a task has completed, so the marker has to survive a
        // failure during preparation.
        EXPECT_EQ(request.taskStatus, 0x55);
        // From the second row on a task had already been obtained when the step failed, so a count
        // of zero shows that the error path gave it back.
        EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
        EXPECT_TRUE(rig.target.seen.empty());
    }
}

TEST_F(ServiceCommandTest, DescriptorFailuresReturnTheTask) {
    _SCSI_COMMAND request = MakeRequest(1, nullptr, sizeof(buffer));
    // Makes the next creation of a memory descriptor fail, so the following call has a proper
    // request and runs only out of memory.
    kernel::IOMemoryDescriptor::FailNextCreate(1);
    EXPECT_EQ(rig.driver->SendScsiCommand(&request, buffer), kIOReturnNoMemory);
    // A data direction without a buffer, or with no length.
    EXPECT_EQ(rig.driver->SendScsiCommand(&request, nullptr), kIOReturnBadArgument);
    request.dataLength = 0;
    // The buffer is there this time, so the zero length alone has to be the reason for the
    // refusal.
    EXPECT_EQ(rig.driver->SendScsiCommand(&request, buffer), kIOReturnBadArgument);
    EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
    EXPECT_TRUE(rig.target.seen.empty());
}

// --- user clients -----------------------------------------------------------------

TEST_F(ServiceCommandTest, UserClientOnlyForTheLocalUserAndTypeZero) {
    kernel::SecurityToken remote = LocalUserToken();
    remote.localSession = false;
    kernel::SecurityToken local = LocalUserToken();
    // Each refused row breaks a single condition. Type 0x100 has a low byte of zero, so it would
    // slip through if only that byte were compared.
    const struct {
        const char* name;
        kernel::SecurityToken* token;
        uint32_t type;
        IOReturn expected;
    } cases[] = {
        {"local", &local, 0, kIOReturnSuccess},
        {"remote session", &remote, 0, kIOReturnNotPrivileged},
        {"no token", nullptr, 0, kIOReturnNotPrivileged},
        {"type 1", &local, 1, kIOReturnNotPrivileged},
        {"type 0x100", &local, 0x100, kIOReturnNotPrivileged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as null in each row, so a refusal that handed out a client all the same would be
        // seen.
        kernel::IOUserClient* client = nullptr;
        EXPECT_EQ(rig.driver->newUserClient(rig.task, c.token, c.type, nullptr, &client),
                  c.expected);
        if (c.expected != kIOReturnSuccess) {
            EXPECT_EQ(client, nullptr);
            continue;
        }
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->getProvider(), rig.driver);
        // Closes the client through the rig before the next row, so that the count after the loop
        // can be zero.
        DriverRig::Close(OSDynamicCast(com_korvane_driver_RoamingDiskClient, client));
    }
    EXPECT_EQ(rig.driver->getClientCount(), 0u);
}

TEST_F(ServiceCommandTest, UserClientThatCannotBeMadeIsUnsupported) {
    // Taken when the rig is complete, so the comparison at the end covers only what the two failed
    // attempts leave behind.
    const size_t before = kernel::OSObject::LiveObjectCount();
    // Only the client's class is affected and only once, so the second attempt below does get its
    // object and fails later, at initialisation.
    kernel::OSMetaClass::FailAllocations("com_korvane_driver_RoamingDiskClient", 1);
    IOReturn result = kIOReturnSuccess;
    EXPECT_EQ(rig.Open(&result), nullptr);
    EXPECT_EQ(result, kIOReturnUnsupported);
    // Started on a task that is none: initialisation fails, the object goes.
    kernel::SecurityToken token = LocalUserToken();
    kernel::IOUserClient* client = nullptr;
    EXPECT_EQ(rig.driver->newUserClient(nullptr, &token, 0, nullptr, &client),
              kIOReturnUnsupported);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(kernel::OSObject::LiveObjectCount(), before);
    EXPECT_EQ(rig.driver->getClientCount(), 0u);
}

}  // namespace
