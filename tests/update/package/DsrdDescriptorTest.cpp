/*
 * Checks the path from a DSRD descriptor text to the one firmware file meant for a drive. Parsing
 * turns tagged lines into records, BuildCandidates turns records into candidates with .enc file
 * names, and a second object, built from those candidates plus model, firmware and drive code,
 * selects a record and then a file. ParseText covers the first stage, while Pick runs the whole
 * chain, in which each step works on the result of the one before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/package/DsrdDescriptor.h"

namespace {

// Joins lines with CR LF after each.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Parse has to report success even when reading stops early or the text is empty, since those
// cases come through here too. EXPECT is used because the ASSERT macros need a function returning
// void.
std::vector<DsrdDeviceRecord> ParseText(const std::string& text) {
    DsrdDescriptor reader(L"/tmp/DSRD.enc");
    EXPECT_TRUE(reader.Parse(text.data(), text.size()));
    return reader.Records();
}

// Parse, build candidates, select and pick, as the package reader does.
std::string Pick(const std::string& text, const std::string& model, const std::string& firmware,
                 const std::string& code) {
    DsrdDescriptor reader(L"/tmp/DSRD.enc");
    reader.Parse(text.data(), text.size());
    std::vector<DsrdCandidate> candidates;
    reader.BuildCandidates(candidates);
    DsrdDescriptor chooser(candidates, model, firmware, code);
    chooser.SelectRecord();
    return chooser.FindFirmwareFile();
}

// In the IFW and MFW names the code starts at index 9, after three characters such as FW_ and the
// six of ABCDEF. The code K4 appears in the AFW name alone.
const std::string kTwoCodes = Lines({
    "<SSD>", "<SN>ALL</SN>", "<MOD>ALL</MOD>", "<CURFW>all</CURFW>", "<NEWFW>NF02</NEWFW>",
    "<IFW>FW_ABCDEFK1_0001.bin</IFW>", "<PWR>1</PWR>", "<IFW>FW_ABCDEFK2_0001.bin</IFW>",
    "<MFW>MF_ABCDEFK3.bin</MFW>", "<AFW>AFABCDEFK4.bin</AFW>", "</SSD>", "@"});

}  // namespace

TEST(DsrdDescriptor, ReadsRecordsAndInheritsTextsButNotFiles) {
    auto records = ParseText(Lines({"<SSD>", "<SN>S1</SN>", "<MOD>M40</MOD>", "<CURFW>K1</CURFW>",
                                    "<NEWFW>K2</NEWFW>", "<IFW>a.bin</IFW>", "</SSD>", "<SSD>",
                                    "<NEWFW>K3</NEWFW>", "<MFW>b.bin</MFW>", "</SSD>", "@END"}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].SN, "S1");
    EXPECT_EQ(records[0].MOD, "M40");
    EXPECT_EQ(records[0].CURFW, "K1");
    EXPECT_EQ(records[0].NEWFW, "K2");
    ASSERT_EQ(records[0].fileItems.size(), 1u);
    EXPECT_EQ(records[0].fileItems[0].kind, 1);
    EXPECT_EQ(records[1].MOD, "M40");
    EXPECT_EQ(records[1].NEWFW, "K3");
    // One file, not two: a.bin of the first record is not carried over, although MOD is.
    ASSERT_EQ(records[1].fileItems.size(), 1u);
    EXPECT_EQ(records[1].fileItems[0].kind, 2);
    EXPECT_EQ(records[1].fileItems[0].name, "b.bin");
}

TEST(DsrdDescriptor, WhereReadingStops) {
    const std::string closed = Lines({"<SSD>", "<MOD>A</MOD>", "</SSD>"});
    struct Case {
        const char* what;
        std::string text;
        size_t records;
    };
    // A closing tag stores a record even without an opening one, which is how the 159-character
    // case reaches 2. The NUL case passes its length, 6 + 1 + 2 = 9, because a plain C string
    // would end at the NUL.
    const std::vector<Case> cases = {
        {"at sign line is read, later lines not", closed + Lines({"<SSD>", "</SSD>@", "<SSD>", "</SSD>"}), 2},
        {"record open at the end is dropped", closed + Lines({"<SSD>", "<MOD>B</MOD>"}), 1},
        {"text without final CR LF", closed + "<SSD>\r\n</SSD>", 1},
        {"line of 160 characters stops", closed + Lines({std::string(160, 'x'), "<SSD>", "</SSD>"}), 1},
        {"line of 159 characters is read", closed + Lines({std::string(159, 'x'), "</SSD>"}), 2},
        {"NUL before the CR LF stops", closed + std::string("</SSD>\0\r\n", 9) + Lines({"</SSD>"}), 1},
        {"empty text", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseText(c.text).size(), c.records) << c.what;
}

TEST(DsrdDescriptor, NeverReadsPastTheGivenLength) {
    // The CR LF that would close the line lies past the length handed over.
    std::string text = Lines({"<SSD>", "</SSD>"}) + "</SSD>\r\n";
    DsrdDescriptor reader(L"x");
    // One less than the size leaves out the final LF, which is still in memory. A reader running
    // past the length would find it, close the line and count a second record.
    reader.Parse(text.data(), text.size() - 1);
    EXPECT_EQ(reader.Records().size(), 1u);
}

TEST(DsrdDescriptor, ValueLinesNeedTheirExactOpeningTagAndAreCut) {
    // Neither the lone closing tag nor the line starting with xx may replace GOODSN. The cuts are
    // 50 to 40 for MOD, 12 and 10 to 8 for the firmware fields, and 140 to 127 for the file name,
    // whose whole line of 151 characters stays below the limit of 160.
    auto records = ParseText(Lines({
        "<SSD>", "<SN>GOODSN</SN>", "</SN>", "xx<SN>BAD</SN>", "<MOD>" + std::string(50, 'M') + "</MOD>",
        "<CURFW>123456789ABC</CURFW>", "<NEWFW>NEWFW12345</NEWFW>",
        "<IFW>" + std::string(140, 'f') + "</IFW>", "</SSD>"}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].SN, "GOODSN");
    EXPECT_EQ(records[0].MOD, std::string(40, 'M'));
    EXPECT_EQ(records[0].CURFW, "12345678");
    EXPECT_EQ(records[0].NEWFW, "NEWFW123");
    ASSERT_EQ(records[0].fileItems.size(), 1u);
    EXPECT_EQ(records[0].fileItems[0].name, std::string(127, 'f'));
}

TEST(DsrdDescriptor, EncryptedFileNames) {
    // The name is cut at the first .bin, wherever it stands, and .enc is added; with nothing
    // before the cut the result is empty.
    EXPECT_EQ(DsrdDescriptor::EncryptedFileName("FW_ABCDEFK1.bin"), "FW_ABCDEFK1.enc");
    EXPECT_EQ(DsrdDescriptor::EncryptedFileName("FW.bin.bin"), "FW.enc");
    EXPECT_EQ(DsrdDescriptor::EncryptedFileName("FWNOEXT"), "FWNOEXT.enc");
    EXPECT_EQ(DsrdDescriptor::EncryptedFileName(".bin"), "");
    EXPECT_EQ(DsrdDescriptor::EncryptedFileName(".binary"), "");
}

TEST(DsrdDescriptor, CandidatesKeepKindsOneAndTwoOnly) {
    DsrdDescriptor reader(L"x");
    std::string text = kTwoCodes + Lines({"<SSD>", "<IFW>.bin</IFW>", "</SSD>"});
    reader.Parse(text.data(), text.size());
    std::vector<DsrdCandidate> candidates;
    ASSERT_TRUE(reader.BuildCandidates(candidates));
    ASSERT_EQ(candidates.size(), 1u);  // the at sign ended the reading
    ASSERT_EQ(candidates[0].firmwareFiles.size(), 3u);
    EXPECT_EQ(candidates[0].firmwareFiles[0].name, "FW_ABCDEFK1_0001.enc");
    EXPECT_EQ(candidates[0].firmwareFiles[2].kind, 2);
    EXPECT_EQ(candidates[0].NEWFW, "NF02");

    // An object that has parsed nothing has no records, and BuildCandidates reports that as false.
    DsrdDescriptor empty(L"x");
    std::vector<DsrdCandidate> none;
    EXPECT_FALSE(empty.BuildCandidates(none));
}

TEST(DsrdDescriptor, DriveCodePicksItsOwnFile) {
    struct Case {
        const char* code;
        const char* expected;
    };
    // A part of a code, such as K, must not match, and neither must an empty one.
    const Case cases[] = {{"K1", "FW_ABCDEFK1_0001.enc"}, {"K2", "FW_ABCDEFK2_0001.enc"},
                          {"K3", "MF_ABCDEFK3.enc"},        {"K4", ""},  // AFW makes no firmware file
                          {"K9", ""},                      {"K", ""},
                          {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(Pick(kTwoCodes, "Model X", "ANYFW", c.code), c.expected) << c.code;
}

TEST(DsrdDescriptor, SelectionByModelAndFirmware) {
    auto one = [](const std::string& mod, const std::string& cur) {
        return Lines({"<SSD>", "<MOD>" + mod + "</MOD>", "<CURFW>" + cur + "</CURFW>",
                      "<IFW>FW_XXXXXXK1.bin</IFW>", "</SSD>"});
    };
    struct Case {
        std::string mod, cur, model, firmware;
        bool fits;
    };
    // MOD and CURFW fit when they occur anywhere in the drive's value: M40 in "Disk M40", 100 in
    // v100. An empty field therefore fits as well. MOD is compared with case, so m40 fails.
    const std::vector<Case> cases = {
        {"ALL", "all", "Anything", "zz01", true},
        {"M40", "ALL", "Disk M40", "X", true},
        {"m40", "ALL", "Disk M40", "X", false},
        {"", "", "Disk", "X", true},
        {"Disk", "k1a", "Disk", "K1A0", true},   // CURFW compared in upper case
        {"Disk", "K1A", "Disk", "k1a0", false},  // the drive's firmware is not
        {"Disk", "100", "Disk", "v100", true},
        {"Other", "ALL", "Disk", "X", false},
    };
    // The record's file carries K1, so an empty result can come from the selection alone.
    for (const Case& c : cases)
        EXPECT_EQ(Pick(one(c.mod, c.cur), c.model, c.firmware, "K1").empty(), !c.fits)
            << c.mod << "/" << c.cur << " vs " << c.model << "/" << c.firmware;
}

TEST(DsrdDescriptor, LaterFittingRecordWins) {
    // The second record inherits ALL for both fields and so fits; the third sets its own MOD,
    // fails, and must not displace it.
    std::string text = Lines({"<SSD>", "<MOD>ALL</MOD>", "<CURFW>ALL</CURFW>", "<NEWFW>N1</NEWFW>",
                              "<IFW>FIRST____K1.bin</IFW>", "</SSD>", "<SSD>", "<NEWFW>N2</NEWFW>",
                              "<IFW>SECOND___K1.bin</IFW>", "</SSD>", "<SSD>", "<MOD>NOPE</MOD>",
                              "<IFW>THIRD____K1.bin</IFW>", "</SSD>"});
    EXPECT_EQ(Pick(text, "Disk", "F1", "K1"), "SECOND___K1.enc");
}
