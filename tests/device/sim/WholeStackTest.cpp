// The whole device stack on the simulator program, as the application runs
// it in simulator mode: device manager -> drive objects -> security sets and
// protocols -> SimCOSALIf -> the channel -> the simulator's emulated drives.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "device/drive/CDeviceMgmt.h"
#include "device/osal/ClientSimSession.h"
#include "device/osal/SimCOSALIf.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "tests/common/CapturingLogger.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

// "<event> <deviceKey>" of the feed's events from 'from' on.
std::vector<std::string> FeedSince(const std::string& path, size_t from) {
    // The feed holds one JSON event per line. A file that can't be opened gives no lines and so an
    // empty list, the same as a feed without events.
    std::ifstream file(path);
    std::vector<std::string> names;
    std::string line;
    // 'i' counts lines, while 'names' holds only those that parse, so a length taken earlier works
    // as 'from' as long as every line before it parsed.
    for (size_t i = 0; std::getline(file, line); ++i) {
        Json::Value event;
        if (i >= from && SimJsonText::Parse(line, event))
            names.push_back(event["event"].asString() + " " + event["deviceKey"].asString());
    }
    return names;
}

// Taken just before an action and passed to FeedSince as 'from' afterwards, so that only the
// events of that action are compared.
size_t FeedLength(const std::string& path) { return FeedSince(path, 0).size(); }

// Linear search through the manager's present list. Null means that no drive has the path, which
// is how the unplug step below sees that a drive is gone.
CRDSKev* ByPath(CDeviceMgmt& manager, const std::string& path) {
    for (uint16_t i = 0; i < manager.GetDeviceCount(); ++i)
        if (manager.GetDevice(i)->GetDevicePath() == path) return manager.GetDevice(i);
    return nullptr;
}

// The drive object's TCG Opal set is chosen through its seam here, as the
// application's build does once the set is wired into the drive object.
class OpalDrive : public CRDSKev {
protected:
    // Only the Tcg kind is replaced. Every other kind falls through to the base class, so the
    // drives with vendor security in the same farm keep their usual set.
    std::unique_ptr<CRDSKDevBase> MakeSecuritySet(SecuritySetKind kind) override {
        if (kind == SecuritySetKind::Tcg)
            return std::make_unique<CRDSKDevVerTCG>(Protocol(), GetDeviceHandle());
        return CRDSKev::MakeSecuritySet(kind);
    }
};

class OpalDeviceMgmt : public CDeviceMgmt {
public:
    using CDeviceMgmt::CDeviceMgmt;

protected:
    // The manager gets its drive objects from this factory, which is what makes MakeSecuritySet of
    // OpalDrive take effect without any change to the manager.
    std::unique_ptr<CRDSKev> MakeDrive() override { return std::make_unique<OpalDrive>(); }
};

class WholeStack : public ::testing::Test {
protected:
    // The order matters: the program must be running before the session reaches it over the same
    // channel, and the manager is built on the raw OSAL pointer that the session gives out.
    void Serve(const std::string& farm = RDSK_DEFAULT_FARM) {
        program = std::make_unique<SimulatorProcess>(channel, farm);
        ASSERT_TRUE(program->Running()) << program->Log();
        session = std::make_unique<ClientSimSession>(channel.config);
        SimCOSALIf* osal = session->GetSimOSALIf();
        ASSERT_NE(osal, nullptr) << program->Log();
        manager = std::make_unique<OpalDeviceMgmt>(osal);
    }

    // Members are destroyed in reverse order: manager, session, program, channel, log. The manager
    // thus goes before the session whose OSAL it was given, and the log captures from before the
    // program starts until after it has ended.
    ScopedCapturingLogger log;
    TestChannel channel;
    std::unique_ptr<SimulatorProcess> program;
    std::unique_ptr<ClientSimSession> session;
    std::unique_ptr<CDeviceMgmt> manager;
};

TEST_F(WholeStack, TheDefaultFarmUnlocksAndComesAndGoes) {
    Serve();
    ASSERT_EQ(manager->EnumRDSK(32), 5) << program->Log();
    const struct {
        const char* path;
        const char* model;
        bool tcg;
    } drives[] = {{"disk4", "M10", false}, {"disk5", "M20", false}, {"disk6", "M30", false},
                  {"disk7", "M40", true},  {"disk8", "M20", false}};
    for (const auto& d : drives) {
        CRDSKev* drive = ByPath(*manager, d.path);
        ASSERT_NE(drive, nullptr) << d.path;
        EXPECT_NE(drive->GetProductName().find(d.model), std::string::npos) << drive->GetProductName();
        EXPECT_EQ(drive->IsTCGModel(), d.tcg) << d.path;
    }
    EXPECT_EQ(ByPath(*manager, "disk6")->GetSecurityState(), kSecurityNotRegistered);
    // Registered, security off: a password can be set at once.
    EXPECT_EQ(ByPath(*manager, "disk8")->GetSecurityState(), kSecurityOff);

    // The locked drive: validate, unlock, relink; it leaves and comes back.
    CRDSKev* locked = ByPath(*manager, "disk5");
    ASSERT_EQ(locked->GetSecurityState(), kSecurityLocked);
    // Kept to show that the drive comes back as a new device: after the relink the path is the
    // same but the handle must differ.
    const uint64_t oldHandle = locked->GetDeviceHandle();
    // The wrong password is tried first, so the next line also shows that one refusal doesn't stop
    // the right password from being accepted.
    EXPECT_FALSE(locked->RDSK_ValidateUserPassword("wrong-password"));
    ASSERT_TRUE(locked->RDSK_ValidateUserPassword("simulated-m20"));
    ASSERT_TRUE(locked->RDSK_UnlockUserPassword("simulated-m20"));
    // Read after the unlock and right before the relink, so the exact comparison below holds the
    // relink's two events and nothing earlier.
    const size_t seen = FeedLength(program->events);
    EXPECT_EQ(locked->RelinkBridge(), 0);
    // There is no wait here: both events must already be in the feed when RelinkBridge returns,
    // the removal first.
    EXPECT_EQ(FeedSince(program->events, seen),
              (std::vector<std::string>{"removal m20-hash", "arrival m20-hash"}));
    ASSERT_EQ(manager->EnumRDSK(32), 5);
    // Looked up again after the enumeration instead of going on with 'locked'. The state read from
    // this object shows that the unlock outlasts the relink.
    CRDSKev* unlocked = ByPath(*manager, "disk5");
    ASSERT_NE(unlocked, nullptr);
    EXPECT_NE(unlocked->GetDeviceHandle(), oldHandle);
    EXPECT_EQ(unlocked->GetSecurityState(), kSecurityUnlocked);

    // Unplugged and plugged again through the control socket.
    EXPECT_EQ(program->Control("unplug m30-rsa"), "OK\n");
    ASSERT_EQ(manager->EnumRDSK(32), 4);
    EXPECT_EQ(ByPath(*manager, "disk6"), nullptr);
    EXPECT_EQ(program->Control("plug m30-rsa"), "OK\n");
    ASSERT_EQ(manager->EnumRDSK(32), 5);
    EXPECT_NE(ByPath(*manager, "disk6"), nullptr);

    // The password must appear neither in the application's log nor, on the next line, in the
    // simulator's own output.
    EXPECT_FALSE(log->ContainsSecret("simulated-m20"));
    EXPECT_EQ(program->Log().find("simulated-m20"), std::string::npos);
}

TEST_F(WholeStack, AnOpalDriveUnlocksAndReattaches) {
    // Two locked drives that differ in name and model. The first in the list is found as disk4 and
    // the second as disk5, which the mapping to event names below relies on.
    channel.dir.Write("farm.json", R"({"language": 59, "drives": [
        {"name": "m40-nvme", "model": "Korvane Roaming Disk M40", "bridge": "nvme",
         "security": "tcg", "state": "locked", "password": "opal-pass", "userName": "Owner"},
        {"name": "m50-nvme", "model": "Korvane Roaming Disk M50", "bridge": "nvme",
         "security": "tcg", "state": "locked", "password": "opal-pass", "userName": "Owner"}]})");
    Serve(channel.dir.File("farm.json"));
    ASSERT_EQ(manager->EnumRDSK(32), 2) << program->Log();
    for (const char* path : {"disk4", "disk5"}) {
        CRDSKev* drive = ByPath(*manager, path);
        ASSERT_NE(drive, nullptr) << path;
        ASSERT_EQ(drive->GetSecurityState(), kSecurityLocked) << path;
        // Here the wrong password goes straight to the unlock, without a validation before it, and
        // must leave the drive open to the right one.
        EXPECT_FALSE(drive->RDSK_UnlockUserPassword("wrong-pass")) << path;
        ASSERT_TRUE(drive->RDSK_UnlockUserPassword("opal-pass")) << path;
        const size_t seen = FeedLength(program->events);
        EXPECT_EQ(drive->RelinkBridge(), 0) << path;
        const std::string name = std::string(path) == "disk4" ? "m40-nvme" : "m50-nvme";
        EXPECT_EQ(FeedSince(program->events, seen),
                  (std::vector<std::string>{"removal " + name, "arrival " + name}));
        // Both drives must still be listed. The next pass looks its drive up in this fresh
        // enumeration, after the first drive has left and returned.
        ASSERT_EQ(manager->EnumRDSK(32), 2);
        EXPECT_EQ(ByPath(*manager, path)->GetSecurityState(), kSecurityUnlocked) << path;
    }
    EXPECT_FALSE(log->ContainsSecret("opal-pass"));
}

// Drive firmware in pieces through the simulator: every piece and the
// commit accepted.
TEST_F(WholeStack, ADriveFirmwareDownloadGoesThrough) {
    Serve();
    ASSERT_EQ(manager->EnumRDSK(32), 5);
    CRDSKev* drive = ByPath(*manager, "disk6");
    ASSERT_NE(drive, nullptr);
    std::vector<uint8_t> image(200 * 1024);
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 36, since 256 * 131 is 0 modulo 256 and 256 / 7 is 36.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + i / 7);
    const uint8_t key[32] = {1};
    const std::wstring path = L"/downloads/drive.fw";
    std::vector<unsigned> progress;
    // The last callback supplies the image itself and ignores key and path, so no file has to
    // exist at that path.
    const bool done = drive->RDSK_ExecuteDeviceFWUpdate(
        key, 32, &path, [&progress](unsigned value) { progress.push_back(value); }, false,
        [&image](std::vector<uint8_t>& out, uint32_t& length, const uint8_t*, uint32_t,
                 const std::wstring&) {
            out = image;
            length = static_cast<uint32_t>(image.size());
            return true;
        });
    EXPECT_TRUE(done) << program->Log();
    // Guards back() below, which is undefined on an empty vector. Only the last report is fixed at
    // 100, not the steps before it.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
}

}  // namespace
namespace {

// Every drive of the default farm, once its status is read, carries a
// two-character drive code that a file name can hold (the first two
// characters of its RBuf version as 8 hexadecimal digits), and the Opal drive
// has its fingerprint sensor.
TEST_F(WholeStack, TheDefaultFarmsDrivesHavePrintableDriveCodesAndTheOpalDriveASensor) {
    Serve();
    ASSERT_EQ(manager->EnumRDSK(32), 5) << program->Log();
    const struct {
        const char* path;
        const char* rbuf;
        bool sensor;
    } drives[] = {{"disk4", "00010203", false},
                  {"disk5", "00010203", false},
                  {"disk6", "00010203", false},
                  {"disk7", "01020304", true},
                  {"disk8", "00010203", false}};
    for (const auto& d : drives) {
        SCOPED_TRACE(d.path);
        CRDSKev* drive = ByPath(*manager, d.path);
        ASSERT_NE(drive, nullptr);
        // The version bytes and the sensor flag are checked only after this status read has
        // succeeded.
        ASSERT_TRUE(drive->RDSK_UpdateCurrentStatus());
        // Nine bytes are compared: the eight digits and the terminating zero of the literal, so
        // the drive object must keep that zero as well.
        EXPECT_EQ(drive->GetExtraVersionBytes(), std::vector<uint8_t>(d.rbuf, d.rbuf + 9));
        EXPECT_EQ(drive->HasFingerPrintSensor(), d.sensor);
    }
    EXPECT_EQ(program->Log().find("the application will not"), std::string::npos) << program->Log();
}

}  // namespace
