/*
 * Checks both directions of the update exchange held by UpdateInformation: the T2 and T3 texts it
 * builds are compared byte for byte with fixed goldens, and R2 answers are fed in as JSON and read
 * back through getters. ParseJsonString is tested on the answer alone, while ParseServerResponse
 * also matches the answer's drives to those given earlier with AddDevice, so its tests add the
 * request drives first. An object keeps its state between calls, which some tests use to see what
 * a later answer replaces or leaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/logging/Logger.h"
#include "tests/common/CapturingLogger.h"
#include "update/protocol/UpdateInformation.h"

// Goldens made with Python: json.dumps(obj, sort_keys=True, separators=(',', ':')) + "\n".

namespace {

UpdateInformation MakeInfo() {
    UpdateInformation info;
    info.SetAppVersion();
    info.SetOSInfo("MacOS 10.15.7", "10.15");
    info.SetLanguage(124);
    return info;
}

// Index 1 is the odd one out: it alone gets the security flag and mode 4, so a test can tell whose
// data a matched drive received. The three key bytes yield the drive code "K2".
void AddRequest(UpdateInformation& info, const std::string& serial, int index,
                const std::string& bridge = "X1233", std::vector<uint8_t> sArea = {}) {
    info.AddDevice("Disk M40", "K2A1", serial, bridge, "user" + std::to_string(index), sArea,
                   {'K', '2', 'x'}, index == 1, index, index == 1 ? 4 : 0);
}

// The list is pasted in as raw JSON, so the caller supplies the brackets; a malformed list is
// passed on as it is.
std::string Answer(const std::string& ssdList, const std::string& msg = "R2") {
    return "{\"MSG\":\"" + msg + "\",\"SSDLIST\":" + ssdList + "}";
}

// Nothing is escaped here, so a serial with a quote or backslash would break the JSON. The
// functions argument is a complete JSON array.
std::string Drive(const std::string& serial, const std::string& functions) {
    return "{\"MODELNAME\":\"Disk M40\",\"FW\":\"K2A1\",\"SN\":\"" + serial +
           "\",\"FWKEY\":\"dk\",\"LATESTFW\":\"K2A2\",\"SSDFUNCLIST\":" + functions + "}";
}

// The version may carry a second word after a blank, as in "K2A2 ABCD".
std::string Function(const std::string& name, const std::string& ver) {
    return "{\"FUNCNAME\":\"" + name + "\",\"VER\":\"" + ver +
           "\",\"URL\":\"https://u/p.zip\",\"NOTICE\":\"n\",\"FWKEY\":\"a2V5\"}";
}

}  // namespace

TEST(UpdateInformation, T2Goldens) {
    UpdateInformation info = MakeInfo();
    // With no drive added, the SSDLIST key is left out altogether instead of being sent as an
    // empty array.
    EXPECT_EQ(info.BuildT2Request(),
              "{\"MSG\":\"T2\",\"SYSTEM\":{\"CHIPSET\":\"\",\"DRAM\":\"\",\"LANGUAGE\":\"KOR\",\"OS\":"
              "\"MacOS 10.15.7\",\"OSARCHI\":\"\",\"OSVER\":\"10.15\",\"PCTYPE\":0,\"ZEMVER\":\"1.7.5\"}}\n");

    // The quotes in the serial prove the escaping. The bridge "B1", the user name and the security
    // flag must not show up in the request.
    info.AddDevice("Disk M40", "K2A1", "S123 \"q\"", "B1", "u", {}, {}, true, 0, 4);
    info.AddDevice("Disk", "", "S9", "B1", "u", {}, {}, false, 1, 0);
    EXPECT_EQ(info.BuildT2Request(),
              "{\"MSG\":\"T2\",\"SSDLIST\":[{\"CAPACITY\":\"\",\"DID\":\"\",\"DRIVER\":\"\",\"FW\":"
              "\"K2A1\",\"MODE\":4,\"MODEL\":\"Disk M40\",\"RB\":\"\",\"SN\":\"S123 \\\"q\\\"\",\"VID\":"
              "\"\"},{\"CAPACITY\":\"\",\"DID\":\"\",\"DRIVER\":\"\",\"FW\":\"\",\"MODE\":0,\"MODEL\":"
              "\"Disk\",\"RB\":\"\",\"SN\":\"S9\",\"VID\":\"\"}],\"SYSTEM\":{\"CHIPSET\":\"\",\"DRAM\":"
              "\"\",\"LANGUAGE\":\"KOR\",\"OS\":\"MacOS 10.15.7\",\"OSARCHI\":\"\",\"OSVER\":\"10.15\","
              "\"PCTYPE\":0,\"ZEMVER\":\"1.7.5\"}}\n");
    std::string t2 = info.BuildT2Request();
    // The first line break is also the last character, so the message is a single line.
    EXPECT_EQ(t2.find('\n'), t2.size() - 1);
}

TEST(UpdateInformation, T3GoldenAndResultCodes) {
    UpdateInformation info = MakeInfo();
    UpdateInfoReport report;
    report.serial = "S123";
    report.moduleName = "FWUP";
    report.result = UpdateInformation::GetReportResult("FWUP", true);
    report.targetVersion = "K2A2";
    report.previousFirmware = "K2A1";
    report.osVersion = "10.15";
    report.mode = -1;
    info.SetReportInfo(report);
    // ZEMVER stays empty although MakeInfo set the application version: the report does not pick
    // it up from the system data. Mode -1 goes out unchanged.
    EXPECT_EQ(info.BuildT3Report(),
              "{\"FWVER\":\"K2A1\",\"MODE\":-1,\"MODULENAME\":\"FWUP\",\"MSG\":\"T3\",\"OSVER\":"
              "\"10.15\",\"RESULT\":6,\"SN\":\"S123\",\"TARGETVER\":\"K2A2\",\"ZEMVER\":\"\"}\n");

    struct Case {
        const char* module;
        bool success;
        int code;
    };
    // Failure is one above success for the three paired modules. "FWUPX" gives 0 and not 7, so
    // names must match whole, not by prefix.
    const Case cases[] = {{"FWUP", true, 6},  {"FWUP", false, 7}, {"BBFW", true, 4},
                          {"BBFW", false, 5}, {"SAREA", true, 2}, {"SAREA", false, 3},
                          {"FW", true, 0},    {"FWUPX", false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(UpdateInformation::GetReportResult(c.module, c.success), c.code) << c.module;
}

TEST(UpdateInformation, LanguageSAreaAndDriveCode) {
    UpdateInformation info;
    const std::pair<int, const char*> languages[] = {{124, "KOR"}, {0, "ENG"}, {88, "GER"},
                                                     {45, "CHI"},  {59, "ENG"}, {179, "SPA"}};
    for (auto [id, code] : languages) {
        info.SetLanguage(id);
        EXPECT_EQ(info.GetSystemInfo().language, code) << id;
    }
    // Eight bytes framed by 0x56 give bytes 1 to 3 as hex, here "010500". The drive code is the
    // first two key bytes; the third is dropped.
    info.AddDevice("m", "f", "s", "b", "u", {0x56, 0x01, 0x05, 0x00, 0, 0, 0, 0x56}, {'K', '7', 1},
                   false, 0, 0);
    // Seven bytes are the wrong length, so the fixed text "V010500V" appears and the 0xAB leaves
    // no trace. One key byte is too short for a code and gives an empty one.
    info.AddDevice("m", "f", "s", "b", "u", {0x56, 0xAB, 0x05, 0x00, 0, 0, 0}, {'K'}, false, 1, 0);
    info.AddDevice("m", "f", "s", "b", "u", std::vector<uint8_t>(9, 1), {}, false, 2, 0);
    auto devices = info.GetDeviceList();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].sAreaVersion, "010500");
    EXPECT_EQ(devices[1].sAreaVersion, "V010500V");
    EXPECT_EQ(devices[2].sAreaVersion, "V010500V");
    EXPECT_EQ(devices[0].driveCode, "K7");
    EXPECT_EQ(devices[1].driveCode, "");
}

TEST(UpdateInformation, MessageNameAndUnreadableAnswers) {
    struct Case {
        std::string text;
        bool accepted;
        const char* line;
    };
    // The name passes when text follows "R2", but "R" and lower case "r2" fail. The log line tells
    // the failures apart: broken JSON ends in _1, a wrong shape in _2, and a missing or wrong name
    // has its own text. An empty object counts as a wrong shape, while an object with only other
    // keys counts as a wrong name.
    const std::vector<Case> cases = {
        {"{\"MSG\":\"R2\"}", true, nullptr},
        {"{\"MSG\":\"R2x\"}", true, nullptr},
        {"// comment\n{\"MSG\":\"R2\"}", true, nullptr},
        {"{\"MSG\":\"r2\"}", false, "Response Errorformat from server"},
        {"{\"MSG\":\"R\"}", false, "Response Errorformat from server"},
        {"{\"X\":1}", false, "Response Errorformat from server"},
        {"{", false, "Fail to parsing 2nd data_1"},
        {"[1]", false, "Fail to parsing 2nd data_2"},
        {"{}", false, "Fail to parsing 2nd data_2"},
        {"{\"MSG\":[\"R2\"]}", false, "Fail to parsing 2nd data_2"},
        {"{\"MSG\":\"R2\",\"NEWZEM\":[]}", false, "Fail to parsing 2nd data_2"},
        {"{\"MSG\":\"R2\",\"SSDLIST\":[5]}", false, "Fail to parsing 2nd data_2"},
        {"{\"MSG\":\"R2\",\"SSDLIST\":{}}", false, "Fail to parsing 2nd data_2"},
        {Answer("[" + Drive("S1", "[{\"FUNCNAME\":{}}]") + "]"), false, "Fail to parsing 2nd data_2"},
    };
    for (const Case& c : cases) {
        // A capture per case keeps a line logged by an earlier case from satisfying this one.
        ScopedCapturingLogger scope;
        UpdateInformation info;
        EXPECT_EQ(info.ParseJsonString(c.text), c.accepted) << c.text;
        if (c.line != nullptr) {
            EXPECT_TRUE(scope->Contains(c.line)) << c.text;
        }
    }
}

TEST(UpdateInformation, NewAppTextsAndValuesAsText) {
    UpdateInformation info;
    ASSERT_TRUE(info.ParseJsonString(
        "{\"MSG\":\"R2\",\"NEWZEM\":{\"ZEMVER\":\"1.8.0\",\"NOTICE\":\"new\",\"URL\":\"https://h/a.zip D1\"}}"));
    EXPECT_EQ(info.GetNewAppInfo().version, "1.8.0");
    EXPECT_EQ(info.GetNewAppInfo().package, "https://h/a.zip D1");
    // No NEWZEM, or a null ZEMVER: the earlier texts stay.
    ASSERT_TRUE(info.ParseJsonString("{\"MSG\":\"R2\"}"));
    // A null version discards the whole block, so the notice "x" is not taken either.
    ASSERT_TRUE(info.ParseJsonString("{\"MSG\":\"R2\",\"NEWZEM\":{\"ZEMVER\":null,\"NOTICE\":\"x\"}}"));
    EXPECT_EQ(info.GetNewAppInfo().version, "1.8.0");
    EXPECT_EQ(info.GetNewAppInfo().notice, "new");
    // A refused answer leaves them as well.
    EXPECT_FALSE(info.ParseJsonString("{\"MSG\":\"R2\",\"NEWZEM\":{\"ZEMVER\":\"2\",\"URL\":{}}}"));
    // Version "2" was readable, but the object in URL refuses the answer, so nothing of it may be
    // stored.
    EXPECT_EQ(info.GetNewAppVersion(), "1.8.0");
    // Numbers and booleans are read as their JSON text.
    ASSERT_TRUE(info.ParseJsonString("{\"MSG\":\"R2\",\"NEWZEM\":{\"ZEMVER\":190,\"NOTICE\":true}}"));
    EXPECT_EQ(info.GetNewAppVersion(), "190");
    EXPECT_EQ(info.GetNewAppInfo().notice, "true");
    // An accepted block replaces all three texts; the missing URL empties the earlier package.
    EXPECT_EQ(info.GetNewAppInfo().package, "");
    info.ClearServerResponse();
    EXPECT_EQ(info.GetNewAppVersion(), "");
}

TEST(UpdateInformation, AnswerDrivesWithoutFunctionsAreSkipped) {
    UpdateInformation info;
    // S1 has an empty function list and S3 has none at all; neither makes the parse fail.
    ASSERT_TRUE(info.ParseJsonString(Answer(
        "[" + Drive("S1", "[]") + "," + Drive("S2", "[" + Function("FWUP", "K2A2 ABCD") + "]") + "," +
        "{\"SN\":\"S3\"}]")));
    auto devices = info.GetResponseDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, "S2");
    EXPECT_EQ(devices[0].latestFirmware, "K2A2");
    ASSERT_EQ(devices[0].functions.size(), 1u);
    EXPECT_EQ(devices[0].functions[0].version, "K2A2 ABCD");
    // This is the function's own key, not the drive's "dk".
    EXPECT_EQ(devices[0].functions[0].fwKey, "a2V5");
}

TEST(UpdateInformation, BridgeAndSAreaOfferedOnlyWhileLower) {
    struct Case {
        std::string current;
        bool offered;
    };
    // The offer is "X1234 DIGEST". Current X1234 must not be offered it, so the word after the
    // blank takes no part in the comparison. The shorter X12 counts as lower.
    const std::vector<Case> cases = {
        {"X1234", false}, {"X1235", false}, {"X1233", true}, {"X12", true}};
    for (const Case& c : cases) {
        UpdateInformation info;
        AddRequest(info, "S1", 0, c.current, {0x56, 0x01, 0x05, 0x00, 0, 0, 0, 0x56});
        ASSERT_TRUE(info.ParseServerResponse(Answer(
            "[" + Drive("S1", "[" + Function("BBFW", "X1234 DIGEST") + "," +
                                  Function("SAREA", "010500") + "," + Function("FWUP", "K2A1 D") + "]") +
            "]")));
        auto devices = info.GetResponseDeviceList();
        ASSERT_EQ(devices.size(), 1u) << c.current;
        std::vector<std::string> names;
        for (const auto& f : devices[0].functions) names.push_back(f.funcName);
        std::vector<std::string> expected;
        if (c.offered) expected.push_back("BBFW");
        expected.push_back("FWUP");  // the S-Area is at 010500 already; FWUP always stays
        EXPECT_EQ(names, expected) << c.current;
    }
}

TEST(UpdateInformation, SerialsMatchExactlyAfterTrailingBlanks) {
    ScopedCapturingLogger scope;
    UpdateInformation info;
    AddRequest(info, "S123    ", 0);
    // The length is given because a plain literal would end at the first zero byte and lose the
    // padding under test.
    AddRequest(info, std::string("S77\0\0", 5), 1);
    AddRequest(info, "", 2);
    ASSERT_TRUE(info.ParseServerResponse(Answer(
        "[" + Drive("S123", "[" + Function("FWUP", "K2A2") + "]") + "," +
        Drive("S77  ", "[" + Function("FWUP", "K2A2") + "]") + "]")));
    auto devices = info.GetResponseDeviceList();
    ASSERT_EQ(devices.size(), 2u);
    // Index, user name and drive code are not in the answer; they are copied from the matching
    // request drive.
    EXPECT_EQ(devices[0].driveIndex, 0);
    EXPECT_EQ(devices[0].userName, "user0");
    EXPECT_EQ(devices[0].driveCode, "K2");
    EXPECT_EQ(devices[1].driveIndex, 1);
    EXPECT_TRUE(devices[1].securityOn);
    EXPECT_FALSE(scope->Contains("device index setting error"));

    // A prefix, an empty serial and a serial two drives share match nothing:
    // the error is logged and only the matched drive stays.
    UpdateInformation other;
    AddRequest(other, "S123", 0);
    AddRequest(other, "DUP", 1);
    AddRequest(other, "DUP", 2);
    AddRequest(other, "", 3);
    const std::string f = "[" + Function("FWUP", "K2A2") + "]";
    // The parse still succeeds although three of the four drives are dropped.
    ASSERT_TRUE(other.ParseServerResponse(Answer("[" + Drive("S1234", f) + "," + Drive("DUP", f) + "," +
                                                 Drive("", f) + "," + Drive("S123", f) + "]")));
    devices = other.GetResponseDeviceList();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].serial, "S123");
    // The capture is shared with the first half, where this line was shown to be absent, so it
    // must come from the second object.
    EXPECT_TRUE(scope->Contains("device index setting error from SettingR2RDSKExtInfoFromT2"));
}
