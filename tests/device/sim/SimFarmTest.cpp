// The farm file of the simulator program: the default farm in the
// repository, and the clear message a wrong farm gets.
#include <gtest/gtest.h>

#include <set>

#include "emulator/simulator/SimFarm.h"

namespace {

// One pass over the loaded drives fills the tallies that the checks below compare. Kinds and
// sensors are exact, locked and open are lower bounds: the farm may gain a second locked drive,
// but a second TCG drive with a sensor fails the test.
TEST(SimFarm, TheDefaultFarmHasOneDriveOfEachSecurityKindALockedOneAnOpenOneAndASensor) {
    SimFarm farm;
    std::string error;
    ASSERT_TRUE(LoadSimFarm(RDSK_DEFAULT_FARM, farm, error)) << error;
    // Drives that share a kind collapse into one entry. A drive that leaves its security out
    // counts as "none", which is not in the expected set, so each drive of this farm has to state
    // one of the four kinds.
    std::set<std::string> kinds;
    int locked = 0;
    int open = 0;
    int sensors = 0;
    for (const SimFarmDrive& drive : farm.drives) {
        kinds.insert(drive.security);
        // The comparison adds 1 when it holds and 0 otherwise.
        locked += drive.state == "locked";
        // Security off: a password can be set at once.
        open += drive.security != "tcg" && drive.security != "none" && drive.state == "off" &&
                drive.password.empty();
        sensors += drive.security == "tcg" && drive.fingerprint;
        EXPECT_FALSE(drive.volumes.empty()) << drive.name;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"v1.0", "v1.1-hash", "v1.1-rsa", "tcg"}));
    EXPECT_GE(locked, 1);
    EXPECT_GE(open, 1);
    EXPECT_EQ(sensors, 1);  // the Opal drive has its fingerprint sensor
    EXPECT_EQ(farm.language, 59);
    // Drives without a BSD name of their own get disk4, disk5, ... in farm order.
    EXPECT_EQ(farm.drives[0].bsdName, "disk4");
    // Counting starts at 4, so index 3 gives disk7 and index 4 gives disk8. These lookups need a
    // farm of at least five drives.
    EXPECT_EQ(farm.drives[3].bsdName, "disk7");
    EXPECT_EQ(farm.drives[4].bsdName, "disk8");
}

// Each message is searched for as a part of the error, so a case may pin only the member's path
// and leave the wording free. List positions count from zero: the second drive named "a" is
// reported as farm.drives[1].
TEST(SimFarm, AWrongFarmIsRefusedNamingTheMemberAndNeverThePassword) {
    const struct {
        const char* farm;
        const char* message;
    } cases[] = {
        {"not json", "not JSON"},
        {"[]", "farm: must be an object"},
        {R"({"drives": {}})", "farm.drives: must be a list"},
        {R"({"language": "en", "drives": []})", "farm.language: must be a whole number"},
        {R"({"drives": [{"model": "M10"}]})", "farm.drives[0].name: is required"},
        {R"({"drives": [{"name": "a b"}]})", "farm.drives[0].name: must not contain blanks"},
        {R"({"drives": [{"name": "a"}, {"name": "a"}]})", "farm.drives[1].name: \"a\" is used twice"},
        {R"({"drives": [{"name": "a", "bridge": "usb"}]})", "farm.drives[0].bridge: \"usb\" is not one of"},
        {R"({"drives": [{"name": "a", "security": "v2"}]})", "farm.drives[0].security"},
        {R"({"drives": [{"name": "a", "security": "v1.0", "state": "open"}]})", "farm.drives[0].state"},
        {R"({"drives": [{"name": "a", "security": "tcg", "state": "locked"}]})",
         "farm.drives[0].password: is required in state locked"},
        {R"({"drives": [{"name": "a", "state": "locked", "password": "p"}]})",
         "a drive without security set stays"},
        {R"({"drives": [{"name": "a", "capacityBytes": -1}]})", "farm.drives[0].capacityBytes"},
        {R"({"drives": [{"name": "a", "capacityBytes": 100}]})", "is below one block"},
        {R"({"drives": [{"name": "a", "productEntry": 15}]})", "farm.drives[0].productEntry"},
        {R"({"drives": [{"name": "a", "readOnly": 1}]})", "farm.drives[0].readOnly: must be true or false"},
        {R"({"drives": [{"name": "a", "fingerprint": true}]})", "only a TCG drive has a fingerprint sensor"},
        {R"({"drives": [{"name": "a", "colour": "red"}]})", "farm.drives[0].colour: unknown member"},
        {R"({"drives": [{"name": "a", "sArea": {"status": 300}}]})", "farm.drives[0].sArea.status"},
        {R"({"drives": [{"name": "a", "volumes": [{"mountPath": "/V", "totalBytes": 1, "freeBytes": 2}]}]})",
         "farm.drives[0].volumes[0].freeBytes: exceeds totalBytes"},
        {R"({"drives": [{"name": "a", "security": "v1.0", "state": "locked", "password": "pw-in-farm",
             "serial": 7}]})", "farm.drives[0].serial: must be a text"},
    };
    for (const auto& c : cases) {
        SimFarm farm;
        // A marker that none of the farm texts contains. If the parser stored a language before it
        // refused the text, the last check of the loop would see it change.
        farm.language = 1234;
        std::string error;
        EXPECT_FALSE(ParseSimFarm(c.farm, farm, error)) << c.farm;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.farm << " -> " << error;
        // Only the last case carries this password. Its error concerns another member of the same
        // drive, so the check shows that the report does not quote the drive's other values.
        EXPECT_EQ(error.find("pw-in-farm"), std::string::npos);
        EXPECT_EQ(farm.language, 1234) << "a refused farm changes nothing";
    }
}

TEST(SimFarm, MembersLeftOutTakeTheirDefaults) {
    SimFarm farm;
    std::string error;
    // The text holds a comment between its members, so a parser set to strict JSON would fail
    // here.
    ASSERT_TRUE(ParseSimFarm(R"({"drives": [{"name": "bare"}], /* comments allowed */ "language": 88})",
                             farm, error)) << error;
    // Stops the test before the first drive is taken by reference from an empty list.
    ASSERT_EQ(farm.drives.size(), 1u);
    const SimFarmDrive& drive = farm.drives[0];
    EXPECT_EQ(drive.bridge, "sata");
    EXPECT_EQ(drive.security, "none");
    EXPECT_EQ(drive.state, "factory");
    EXPECT_TRUE(drive.plugged);
    EXPECT_FALSE(drive.readOnly);
    EXPECT_EQ(farm.language, 88);
    std::string missing;
    // A file that cannot be read is reported by its path, in a string of its own so that no
    // earlier text can satisfy the search.
    EXPECT_FALSE(LoadSimFarm("/nonexistent/farm.json", farm, missing));
    EXPECT_NE(missing.find("/nonexistent/farm.json"), std::string::npos);
}

}  // namespace
