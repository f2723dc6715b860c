// The simulator program as a separate process, reached only as the
// application reaches it: over the channel through SimCOSALIf, and over its
// control socket and event feed.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

#include "device/osal/ClientSimSession.h"
#include "device/osal/SimCOSALIf.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "security/tcg/TCGDevOpal.h"
#include "security/tcg/TCGUidTable.h"
#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "settings/BuildSettings.h"
#include "tests/common/CapturingLogger.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The vector is sized to 32 first because ScanDevice fills a raw array of the given capacity. Its
// return value is the number of records filled, so after the second resize size() is the number of
// drives found.
std::vector<DeviceRecord> Scan(SimCOSALIf& osal) {
    std::vector<DeviceRecord> records(32);
    records.resize(static_cast<size_t>(osal.ScanDevice(records.data(), 32)));
    return records;
}

// Returns a copy of the first match, not a pointer into the list. Callers pass the temporary from
// Scan() directly, and the record has to outlive it.
std::optional<DeviceRecord> ByDriveId(const std::vector<DeviceRecord>& records, const std::string& id) {
    for (const DeviceRecord& record : records)
        if (record.DriveID == id) return record;
    return std::nullopt;
}

// The events of the feed, one JSON object per line.
std::vector<Json::Value> Events(const std::string& path) {
    // A feed that cannot be opened yields an empty list, which callers that poll treat as "no
    // events yet".
    std::ifstream file(path);
    std::vector<Json::Value> events;
    std::string line;
    while (std::getline(file, line)) {
        Json::Value event;
        // A line that does not parse is skipped instead of failing the test: the simulator may be
        // in the middle of writing it, and the next poll reads the file afresh from its start.
        if (SimJsonText::Parse(line, event)) events.push_back(event);
    }
    return events;
}

// "<event> <deviceKey>" of each event from 'from' on.
std::vector<std::string> EventNames(const std::string& path, size_t from = 0) {
    std::vector<std::string> names;
    const std::vector<Json::Value> events = Events(path);
    // 'from' is a count of events already seen, usually Events(path).size() taken before the
    // action under test. A value at or past the end gives an empty list.
    for (size_t i = from; i < events.size(); ++i)
        names.push_back(events[i]["event"].asString() + " " + events[i]["deviceKey"].asString());
    return names;
}

// The same, once at least 'count' events have come after 'from' (or after 20 s):
// a slow program may still be writing it when its reply has arrived.
std::vector<std::string> AwaitEventNames(const std::string& path, size_t from, size_t count) {
    // 2000 rounds of 10 ms make up the 20 s. Running out of time is not reported here; the
    // caller's comparison then fails on the shorter list.
    for (int i = 0; i < 2000 && Events(path).size() < from + count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Returns everything after 'from', not just 'count' names, so a surplus event that is already
    // in the feed also breaks the caller's comparison.
    return EventNames(path, from);
}

// The default farm served by the program, and the application's side.
class SimulatorProgram : public ::testing::Test {
protected:
    // The program has to be up before the session is made, since the session connects to the
    // channel the program serves. A failed ASSERT here makes GoogleTest skip the test body, so
    // tests may use osal without checking it again.
    void SetUp() override {
        program = std::make_unique<SimulatorProcess>(channel);
        ASSERT_TRUE(program->Running()) << program->Log();
        session = std::make_unique<ClientSimSession>(channel.config);
        osal = session->GetSimOSALIf();
        ASSERT_NE(osal, nullptr) << program->Log();
    }

    // The declaration order matters: members are destroyed in reverse, so the session goes while
    // the program still exists, and the channel with its directory goes last. osal is a plain
    // pointer obtained from the session and is not deleted here.
    TestChannel channel;
    std::unique_ptr<SimulatorProcess> program;
    std::unique_ptr<ClientSimSession> session;
    SimCOSALIf* osal = nullptr;
};

TEST_F(SimulatorProgram, TheDefaultFarmIsEnumeratedAsTheOSLayerWouldSeeIt) {
    const std::vector<DeviceRecord> records = Scan(*osal);
    // The size is an ASSERT because the lookups by disk name below rely on a complete scan.
    ASSERT_EQ(records.size(), 5u);
    const struct {
        const char* id;
        int ssdType;
    } expected[] = {{"disk4", kSsdTypeSata}, {"disk5", kSsdTypeSata}, {"disk6", kSsdTypeSata},
                    {"disk7", kSsdTypeNvme}, {"disk8", kSsdTypeSata}};
    // Drives are looked up by DriveID, not by position, so the order of the scan does not matter
    // here. The handle is only required to be non-zero, as its value changes with each
    // re-attachment.
    for (const auto& e : expected) {
        const std::optional<DeviceRecord> record = ByDriveId(records, e.id);
        ASSERT_TRUE(record) << e.id;
        EXPECT_EQ(record->devType, kDevTypeMSeries) << e.id;
        EXPECT_EQ(record->ssdType, e.ssdType) << e.id;
        EXPECT_NE(record->phynum, 0u) << e.id;
    }
    EXPECT_EQ(session->GetSimSystemLanguage(), 59);
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(session->GetSimDiskSpace(ByDriveId(records, "disk4")->phynum, freeBytes, totalBytes));
    EXPECT_EQ(totalBytes, 499963174912u);
    EXPECT_EQ(freeBytes, 401234567168u);
    EXPECT_FALSE(session->GetSimDiskSpace(12345, freeBytes, totalBytes)) << "no such drive";
    // Every drive of the farm arrived on the feed.
    EXPECT_EQ(AwaitEventNames(program->events, 0, 5),
              (std::vector<std::string>{"arrival m10-v10", "arrival m20-hash", "arrival m30-rsa",
                                        "arrival m40-tcg", "arrival m20-open"}));
    // The first event belongs to m10-v10, as the comparison above expects, so these fields
    // describe that drive.
    const Json::Value first = Events(program->events).front();
    EXPECT_EQ(first["vendorId"].asUInt(), BuildSettings::kUsbVendorId);
    EXPECT_EQ(first["productId"].asUInt(), BuildSettings::kProductIdTable[13]);
    EXPECT_EQ(first["mediaSize"].asUInt64(), 500107862016u);
    EXPECT_FALSE(first["readOnly"].asBool());
}

TEST_F(SimulatorProgram, RawCommandsReachTheDriveAndRefusalsComeBackWithSense) {
    const std::optional<DeviceRecord> drive = ByDriveId(Scan(*osal), "disk4");
    ASSERT_TRUE(drive);
    // INQUIRY (0x12) with allocation length 36 in byte 4, the same as the buffer size. Direction 1
    // is the transfer from the drive to the host.
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    Bytes data(36, 0);
    uint8_t sense[32] = {};
    ASSERT_EQ(osal->SendSCSICommand(drive->phynum, inquiry, 6, data.data(), data.size(), 1, 30, sense, 32), 0);
    // Standard INQUIRY data has an eight-byte vendor field at offset 8. Only its first seven bytes
    // are compared, which leaves out the padding byte at offset 15.
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 15), "KORVANE");

    // An operation code the drive does not know: CHECK CONDITION, ILLEGAL REQUEST.
    const uint8_t unknown[6] = {0xFF, 0, 0, 0, 0, 0};
    // The return value separates the outcomes: 0 is success, 2 a refusal by the drive with sense
    // data, and 1, further down, a command that reached no drive.
    EXPECT_EQ(osal->SendSCSICommand(drive->phynum, unknown, 6, nullptr, 0, 0, 30, sense, 32), 2);
    // The sense key sits in different places in the two sense formats. Response codes 0x70 and
    // 0x71 (fixed) have it in byte 2, 0x72 and 0x73 (descriptor) in byte 1. The mask 0x7F drops
    // the top bit, which is not part of the code, so 0xF0 counts as 0x70.
    const bool descriptor = (sense[0] & 0x7F) >= 0x72;
    EXPECT_EQ((descriptor ? sense[1] : sense[2]) & 0x0F, 0x05);

    // A handle of no drive fails without sense.
    EXPECT_EQ(osal->SendSCSICommand(777, inquiry, 6, data.data(), data.size(), 1, 30, sense, 32), 1);
}

// A vendor set unlocks the locked drive through the simulator; the host's
// relink then makes it leave and come back under a new handle.
TEST_F(SimulatorProgram, AVendorUnlockThenRelinkReattachesTheDrive) {
    // Created before any vendor command, so that it can capture what this process logs during the
    // whole unlock; it is searched for the password at the end.
    CapturingLogger log;
    const std::optional<DeviceRecord> before = ByDriveId(Scan(*osal), "disk5");
    ASSERT_TRUE(before);
    // Kept apart because 'set' stays bound to this handle after the relink, which the last status
    // read of the test makes use of.
    const uint64_t oldHandle = before->phynum;
    CSATProtocol protocol(osal);
    CRDSKDevVer11Hash set(&protocol, oldHandle);
    DeviceStatusBlock status{};
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityLocked);
    // The wrong password comes first, while the drive is locked; a drive that took any password
    // would fail here.
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("not-the-password"));
    ASSERT_TRUE(set.RDSK_ValidateUserPassword("simulated-m20"));
    ASSERT_TRUE(set.RDSK_UnlockUserPassword("simulated-m20"));
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityUnlocked);
    // The simulator's own view has to agree with the status block: the same handle, still plugged,
    // no longer locked. The unlock alone therefore does not re-attach the drive.
    EXPECT_NE(program->Control("list").find("m20-hash plugged handle=" + std::to_string(oldHandle) +
                                            " security=v1.1-hash locked=no"),
              std::string::npos);

    // Taken just before the relink, so that the arrivals from the start are left out and the
    // comparison begins with the removal.
    const size_t seen = Events(program->events).size();
    uint8_t scratch[512] = {};
    EXPECT_EQ(protocol.ExecuteCommandById(oldHandle, kCmdBridgeRelink, scratch, sizeof scratch, 0), 0);
    EXPECT_EQ(AwaitEventNames(program->events, seen, 2),
              (std::vector<std::string>{"removal m20-hash", "arrival m20-hash"}));
    const std::optional<DeviceRecord> after = ByDriveId(Scan(*osal), "disk5");
    ASSERT_TRUE(after);
    EXPECT_NE(after->phynum, oldHandle);
    // The drive came back as it was left: unlocked, not power-cycled.
    CRDSKDevVer11Hash again(&protocol, after->phynum);
    ASSERT_TRUE(again.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityUnlocked);
    // 'set' still uses the old handle. Its failure shows that a re-attached drive is not reachable
    // through a handle obtained earlier; callers must scan again.
    EXPECT_FALSE(set.RDSK_GetCurrentStatus(&status, nullptr)) << "the old handle is gone";
    // Two processes could leak the password, so two logs are searched: the simulator's here, and
    // the one captured in this process next.
    EXPECT_EQ(program->Log().find("simulated-m20"), std::string::npos);
    EXPECT_FALSE(log.ContainsSecret("simulated-m20"));
}

// Drives come and go on the control socket; a drive plugged in again after
// a power loss is locked again when it has a password.
TEST_F(SimulatorProgram, PlugAndUnplugThroughTheControlSocket) {
    EXPECT_EQ(program->Control("unplug m30-rsa"), "OK\n");
    EXPECT_EQ(Scan(*osal).size(), 4u);
    EXPECT_FALSE(ByDriveId(Scan(*osal), "disk6"));
    // A second unplug is an error, not a silent success, and it must add no event; the exact event
    // list below would show one.
    EXPECT_EQ(program->Control("unplug m30-rsa"), "ERROR m30-rsa is not plugged\n");
    EXPECT_EQ(program->Control("plug m30-rsa"), "OK\n");
    EXPECT_EQ(Scan(*osal).size(), 5u);
    EXPECT_EQ(program->Control("replug m10-v10"), "OK\n");
    EXPECT_NE(program->Control("list").find("m10-v10 plugged"), std::string::npos);
    EXPECT_NE(program->Control("list").find("security=v1.0 locked=yes"), std::string::npos);
    // The feed starts with five arrivals of the default farm, hence from = 5. The four events are
    // two for unplug and plug of m30-rsa and two for the single replug of m10-v10.
    EXPECT_EQ(AwaitEventNames(program->events, 5, 4),
              (std::vector<std::string>{"removal m30-rsa", "arrival m30-rsa", "removal m10-v10",
                                        "arrival m10-v10"}));
    const struct {
        const char* command;
        const char* reply;
    } refused[] = {{"plug", "ERROR commands"},
                   {"plug nobody", "ERROR no drive named nobody"},
                   {"plug m10-v10", "ERROR m10-v10 is plugged already"},
                   {"unplug m10-v10 now", "ERROR commands"},
                   {"format m10-v10", "ERROR commands"}};
    for (const auto& r : refused)
        EXPECT_EQ(program->Control(r.command).rfind(r.reply, 0), 0u) << r.command;
    // The re-plugged drive speaks v1.0 and is locked.
    const std::optional<DeviceRecord> m10 = ByDriveId(Scan(*osal), "disk4");
    // The drive is looked up afresh because the replug has re-attached it, and a handle from
    // before would no longer be valid.
    ASSERT_TRUE(m10);
    CSATProtocol protocol(osal);
    CRDSKDevVer10 set(&protocol, m10->phynum);
    DeviceStatusBlock status{};
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityLocked);
}

// The control socket reports what a drive received of a firmware download
// and, behind the NVMe bridge, the image its last commit took, by SHA-256
// (checked with OpenSSL's).
TEST_F(SimulatorProgram, TheFirmwareCommandReportsTheCommittedImage) {
    // The starting state, with no download and no commit, is pinned down first so that the later
    // numbers can only come from the commands sent below.
    EXPECT_EQ(program->Control("firmware m40-tcg"),
              "m40-tcg firmware=RDFW0400 downloaded=0 commits=0 committed=none\nOK\n");
    EXPECT_EQ(program->Control("firmware m10-v10"),
              "m10-v10 firmware=RDFW0100 downloaded=0 commits=0 committed=none\nOK\n");
    EXPECT_EQ(program->Control("firmware nobody"), "ERROR no drive named nobody\n");
    EXPECT_EQ(program->Control("firmware m40-tcg now").rfind("ERROR commands", 0), 0u);

    const std::optional<DeviceRecord> m40 = ByDriveId(Scan(*osal), "disk7");
    ASSERT_TRUE(m40);
    CSNTProtocol protocol(osal);
    Bytes image(6000);
    // i * 37 alone repeats every 256 bytes; adding i / 251 shifts the pattern along the image.
    // Byte 0 is 0, but byte 256 is 1 (9472 mod 256 is 0, plus 1). Pieces stored in the wrong order
    // or place thus change the digest.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + i / 251);
    for (uint32_t index = 0; index < 2; ++index) {
        ProtocolRequest piece;
        piece.data = image.data() + index * 3000;
        // count carries the number of the piece, 0 or 1, not a size. The length (3000) and the
        // byte offset (0, then 3000) go as arguments of their own.
        piece.count = index;
        ASSERT_EQ(protocol.ExecuteCommandById(m40->phynum, kCmdFirmwareChunk, &piece, 3000,
                                              index * 3000),
                  0);
    }
    EXPECT_EQ(program->Control("firmware m40-tcg"),
              "m40-tcg firmware=RDFW0400 downloaded=6000 commits=0 committed=none\nOK\n")
        << "downloaded, not committed";
    ProtocolRequest commit;
    commit.code = kCmdFirmwareCommit;
    commit.headerLength = 24;
    // The commit takes what the two pieces left with the drive: downloaded falls from 6000 to 0
    // and commits rises to 1, while the reported firmware revision stays the same.
    ASSERT_EQ(protocol.ExecuteCommandById(m40->phynum, kCmdFirmwareCommit, &commit, sizeof commit, 0), 0);

    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(image.data(), image.size(), digest);
    std::ostringstream hex;
    // The cast to unsigned is needed because a uint8_t would be written as a character. setw
    // applies to one output only and is repeated for each byte, so that 0x0A gives "0a" and not
    // "a".
    for (uint8_t byte : digest) hex << std::hex << std::setw(2) << std::setfill('0') << unsigned(byte);
    EXPECT_EQ(program->Control("firmware m40-tcg"),
              "m40-tcg firmware=RDFW0400 downloaded=0 commits=1 committed=" + hex.str() + "\nOK\n");
}

// The control socket reports the slots a drive's fingerprint sensor holds
// enrolled, as the sensor commands that reach it through the bridge leave them.
TEST(SimulatorProgramSensor, TheFingerprintsCommandReportsTheEnrolledSlots) {
    TestChannel channel;
    channel.dir.Write("farm.json", R"({"drives":[
        {"name":"m40-fp","model":"Korvane Roaming Disk M40","bridge":"nvme","security":"tcg",
         "state":"off","fingerprint":true,"serial":"RD2026FP0001"},
        {"name":"m10","model":"Korvane Roaming Disk M10","bridge":"sata","security":"v1.0"}]})");
    SimulatorProcess program(channel, channel.dir.File("farm.json"));
    ASSERT_TRUE(program.Running()) << program.Log();
    ClientSimSession session(channel.config);
    SimCOSALIf* osal = session.GetSimOSALIf();
    ASSERT_NE(osal, nullptr);
    // A dash stands for an empty list of slots. A drive without a sensor is answered with an error
    // instead, so the two cases stay distinct.
    EXPECT_EQ(program.Control("fingerprints m40-fp"), "m40-fp enrolled=-\nOK\n");
    EXPECT_EQ(program.Control("fingerprints m10"), "ERROR m10 has no fingerprint sensor\n");
    EXPECT_EQ(program.Control("fingerprints nobody"), "ERROR no drive named nobody\n");

    const std::optional<DeviceRecord> drive = ByDriveId(Scan(*osal), "disk4");
    ASSERT_TRUE(drive);
    CSNTProtocol protocol(osal);
    // Enrolment of slot 2: the scan, then status reads until the sensor says done.
    Bytes slot = {2, 0, 0, 0, 0, 0, 0, 0};
    // The first payload byte is the slot number, here 2. The flag true sends data to the drive and
    // false, in the status reads below, fetches data from it.
    ASSERT_EQ(protocol.SecurityCommand(drive->phynum, true, 0xF0, 1, slot.data(), 8), 0);
    Bytes status(8, 0);
    // Status byte 0 starts as 0, so at least one read is made, and 0x40 ends the loop. After eight
    // reads it gives up, and the check behind the loop tells a finished enrolment from an
    // exhausted one.
    for (int read = 0; read < 8 && status[0] != 0x40; ++read)
        ASSERT_EQ(protocol.SecurityCommand(drive->phynum, false, 0xF0, 3, status.data(), 8), 0);
    ASSERT_EQ(status[0], 0x40);
    EXPECT_EQ(program.Control("fingerprints m40-fp"), "m40-fp enrolled=2\nOK\n");
    // Deletion.
    ASSERT_EQ(protocol.SecurityCommand(drive->phynum, true, 0xF0, 2, slot.data(), 8), 0);
    EXPECT_EQ(program.Control("fingerprints m40-fp"), "m40-fp enrolled=-\nOK\n");
}

// A simulator that hangs or dies: the application's command fails within
// its time-out, the application goes on, and a new simulator on the same
// fifos is found again.
TEST_F(SimulatorProgram, AHungOrKilledSimulatorFailsTheCommandInTime) {
    const std::optional<DeviceRecord> drive = ByDriveId(Scan(*osal), "disk4");
    ASSERT_TRUE(drive);
    // The handle is fetched while the simulator still runs, since a scan after the kill would have
    // nobody to answer it.
    const uint64_t handle = drive->phynum;
    // SIGKILL cannot be caught, so the program gets no chance to clean up or say farewell to the
    // client.
    program->Signal(SIGKILL);
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    Bytes data(36, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(osal->SendSCSICommand(handle, inquiry, 6, data.data(), data.size(), 1, 30, nullptr, 0), 1);
    // The limit of 10 s is well below the 30 s given to the command itself, so the failure has to
    // come from the channel's own time limit or from noticing the dead peer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(channel.dir.Exists("s2c")) << "a killed simulator leaves its fifos";

    SimulatorProcess second(channel);
    ASSERT_TRUE(second.Running()) << second.Log();
    // The same osal is used without a new session: the existing client side has to connect to the
    // new process by itself.
    EXPECT_EQ(Scan(*osal).size(), 5u);
}

// A TCG unlock in a Locking SP session: when the session has ended the
// drive leaves and comes back on its own, without a relink from the host.
TEST(SimulatorProgramTcg, AnUnlockedOpalDriveReattachesWhenItsSessionEnds) {
    TestChannel channel;
    channel.dir.Write("farm.json", R"({"language": 59, "drives": [
        {"name": "m40-locked", "model": "Korvane Roaming Disk M40", "bridge": "nvme",
         "security": "tcg", "state": "locked", "password": "opal-secret"},
        {"name": "m40-sata", "model": "Korvane Roaming Disk M40", "bridge": "sata",
         "security": "tcg", "state": "locked", "password": "opal-secret"}]})");
    SimulatorProcess program(channel, channel.dir.File("farm.json"), "0");
    ASSERT_TRUE(program.Running()) << program.Log();
    ClientSimSession session(channel.config);
    SimCOSALIf* osal = session.GetSimOSALIf();
    ASSERT_NE(osal, nullptr);
    const struct {
        const char* driveId;
        const char* name;
        bool nvme;
    } drives[] = {{"disk4", "m40-locked", true}, {"disk5", "m40-sata", false}};
    // Both drives go through the same steps, once behind the NVMe bridge and once behind the SATA
    // one; only the protocol object differs.
    for (const auto& d : drives) {
        const std::optional<DeviceRecord> drive = ByDriveId(Scan(*osal), d.driveId);
        ASSERT_TRUE(drive) << d.name;
        std::unique_ptr<IRDSKProtocolInterface> protocol;
        if (d.nvme)
            protocol = std::make_unique<CSNTProtocol>(osal);
        else
            protocol = std::make_unique<CSATProtocol>(osal);
        const size_t seen = Events(program.events).size();
        {
            TCGDevOpal device(protocol.get(), drive->phynum);
            // Enabled but not done is the locked state of an Opal drive: it shows the shadow MBR
            // in place of the user's data. Both values are read before a session is opened.
            EXPECT_EQ(device.GetMBREnabled(), 1) << d.name;
            EXPECT_EQ(device.GetMBRDone(), 0) << d.name;
            // The refused attempt must not leave a session behind, or the next StartSession on the
            // same device could not succeed.
            EXPECT_NE(device.StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "wrong"), 0u);
            ASSERT_EQ(device.StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "opal-secret"), 0u);
            // Unlocking takes both steps inside the session: MBRDone = 1 hides the shadow MBR, and
            // ChangeLockedStatus(0, 0) clears the locks.
            ASSERT_EQ(device.SetMBRDone(1), 0u) << d.name;
            ASSERT_EQ(device.ChangeLockedStatus(0, 0), 0u) << d.name;
            // Still in the session: the drive stays.
            EXPECT_EQ(Events(program.events).size(), seen) << d.name;
            device.EndSession();
        }
        std::vector<std::string> names;
        // The re-attachment follows the end of the session, not a command whose reply could be
        // awaited, so the feed is polled for up to 3 s (300 rounds of 10 ms), ending once two
        // events are there.
        for (int i = 0; i < 300 && names.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            names = EventNames(program.events, seen);
        }
        EXPECT_EQ(names, (std::vector<std::string>{std::string("removal ") + d.name,
                                                    std::string("arrival ") + d.name}));
        const std::optional<DeviceRecord> back = ByDriveId(Scan(*osal), d.driveId);
        ASSERT_TRUE(back) << d.name;
        EXPECT_NE(back->phynum, drive->phynum) << d.name;
        // The protocol object is reused with the new handle, as it is not tied to one drive; the
        // TCGDevOpal object is, and has to be made anew.
        TCGDevOpal again(protocol.get(), back->phynum);
        EXPECT_EQ(again.GetMBRDone(), 1) << d.name << ": no power loss, still unlocked";
        EXPECT_NE(program.Control("list").find(std::string(d.name) + " plugged handle=" +
                                               std::to_string(back->phynum) + " security=tcg locked=no"),
                  std::string::npos);
    }
    EXPECT_EQ(program.Log().find("opal-secret"), std::string::npos);
}

TEST(SimulatorProgramStop, EndsCleanlyOnSigtermAndSigint) {
    // Each signal gets its own channel and process, so what one run leaves behind cannot affect
    // the other.
    for (int signal : {SIGTERM, SIGINT}) {
        TestChannel channel;
        SimulatorProcess program(channel);
        ASSERT_TRUE(program.Running()) << program.Log();
        // The names are checked while the program runs, so that their absence afterwards means
        // removal and not that they were never made.
        for (const char* name : {"s2c", "c2s", "control", "events"})
            EXPECT_TRUE(channel.dir.Exists(name)) << name;
        // Signal returns a wait status, so the process has ended by the time the files are looked
        // for.
        const int status = program.Signal(signal);
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const char* name : {"s2c", "c2s", "control", "events"})
            EXPECT_FALSE(channel.dir.Exists(name)) << name << " after signal " << signal;
        struct stat st {};
        // On Linux a named semaphore "/x" appears as /dev/shm/sem.x, hence the substr(1) that
        // drops the slash. lstat has to fail here: the semaphore would otherwise outlive the
        // process.
        EXPECT_NE(lstat(("/dev/shm/sem." + channel.config.semaphoreName.substr(1)).c_str(), &st), 0);
    }
}

TEST(SimulatorProgramStart, ABadFarmOrATakenPathStopsTheStartWithAMessage) {
    TestChannel channel;
    channel.dir.Write("farm.json", R"({"drives": [{"name": "x", "security": "v1.0", "state": "locked",
                                         "password": "farm-secret", "bridge": "usb"}]})");
    {
        SimulatorProcess program(channel, channel.dir.File("farm.json"));
        // Signal 0 delivers nothing under POSIX. The call serves to collect the exit status of a
        // program that stops by itself.
        const int status = program.Signal(0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The message has to name the offending entry by its path, with the index counted from 0.
        // The farm holds a password as well, so the log can be checked for not quoting it.
        EXPECT_NE(program.Log().find("farm.drives[0].bridge"), std::string::npos) << program.Log();
        EXPECT_EQ(program.Log().find("farm-secret"), std::string::npos);
    }
    {
        // A plain file now occupies the control socket's path. This run uses the default farm, so
        // the bad farm file still in the directory plays no part in the failure.
        channel.dir.Write("control", "a file in the way");
        SimulatorProcess program(channel);
        const int status = program.Signal(0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(program.Log().find("is not a control socket"), std::string::npos) << program.Log();
        EXPECT_FALSE(channel.dir.Exists("s2c")) << "what was made is removed again";
    }
}

}  // namespace
