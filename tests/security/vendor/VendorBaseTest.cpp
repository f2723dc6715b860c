// The security command set base against the emulated drive: status page,
// master user name, plain password and name writes, factory mode and reset,
// and the S-Area image write and verification.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "device/model/RDSKModelHolder.h"
#include "security/vendor/CRDSKDevBase.h"
#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "tests/common/CapturingLogger.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;
constexpr uint64_t kHandle = 0x1122334455667788ULL;

// Commands run from m_set through m_protocol, which records them, into m_engine, which answers.
// The members are declared in that order because each is handed to the next one while the fixture
// is being built; reordering them would pass on an object that does not exist yet.
class VendorBaseTest : public ::testing::Test {
protected:
    // The default argument keeps the fixture default constructible, which TEST_F and TEST_P need.
    explicit VendorBaseTest(Flavour flavour = Flavour::V10)
        : m_engine(flavour), m_protocol(m_engine), m_set(&m_protocol, kHandle) {}

    bool Logged(const std::string& text, const std::string& function = "") {
        return m_log->HasLine(text, "RDSK_DEV", LOG_ERROR, function);
    }

    VendorSecurityEngine m_engine;
    EngineProtocol m_protocol;
    CRDSKDevBase m_set;
    ScopedCapturingLogger m_log;
};

// --- status page -----------------------------------------------------------------

struct StatusCase {
    const char* name;
    // The least significant byte comes first and each byte holds two decimal digits: {0x99, 3, 1,
    // 0} is version 1.3.99.
    std::array<uint8_t, 4> specOnPage;
    const char* tagOnPage;
    const char* product;  // null: no model holder
    bool rsaOnPage;
    // Zeros here mean that the set really wrote zeros, since the test fills the block with 0x5A
    // before the call.
    std::array<uint8_t, 4> specInBlock;
    int rsaInBlock;  // -1: not written
    uint8_t supported;
};

// The rows sit on both sides of each limit. 1.3.99 is supported and 1.4.0 is not; 1.1.1 reports
// the RSA flag and 1.1.0 leaves it alone. 0x1A is no pair of decimal digits, so its raw bytes are
// copied and the flag stays unwritten. A family tag that does not fit the model clears the version
// and skips the flag, but the version still counts as supported. Without a holder, and for the M10
// model, the fitting tag is the empty one.
const StatusCase kStatusCases[] = {
    {"V111MatchingTag", {1, 1, 1, 0}, "RDSK", "Korvane Roaming Disk M40", true, {1, 1, 1, 0}, 1, 1},
    {"V111OtherTag", {1, 1, 1, 0}, "XYZW", "Korvane Roaming Disk M40", true, {0, 0, 0, 0}, -1, 1},
    {"V140NotSupported",
     {0, 4, 1, 0},
     "RDSK",
     "Korvane Roaming Disk M40",
     false,
     {0, 4, 1, 0},
     0,
     0},
    {"V1399Supported",
     {0x99, 3, 1, 0},
     "RDSK",
     "Korvane Roaming Disk M40",
     true,
     {0x99, 3, 1, 0},
     1,
     1},
    {"NotBcdKeepsRawBytes",
     {0x1A, 1, 1, 0},
     "RDSK",
     "Korvane Roaming Disk M40",
     true,
     {0x1A, 1, 1, 0},
     -1,
     1},
    {"BelowV111NoRsaFlag",
     {0, 1, 1, 0},
     "RDSK",
     "Korvane Roaming Disk M40",
     true,
     {0, 1, 1, 0},
     -1,
     1},
    {"NoHolderEmptyTag", {1, 1, 1, 0}, "", nullptr, true, {1, 1, 1, 0}, 1, 1},
    {"NoHolderTaggedPage", {1, 1, 1, 0}, "RDSK", nullptr, true, {0, 0, 0, 0}, -1, 1},
    {"EmptyTagModel", {1, 1, 1, 0}, "", "Korvane Roaming Disk M10", true, {1, 1, 1, 0}, 1, 1},
};

// GoogleTest finds this by overload lookup when it prints a parameter. Without it the struct would
// be shown as raw bytes, pointers included.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface is used instead of TestWithParam because VendorBaseTest already derives from
// Test, and a second Test base would be ambiguous.
class StatusPageTest : public VendorBaseTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusPageTest, DecodesTheStatusPage) {
    const StatusCase& c = GetParam();
    m_engine.SetSpecVersionBytes(c.specOnPage);
    m_engine.SetFamilyTag(c.tagOnPage);
    m_engine.SetRsaFlag(c.rsaOnPage);
    m_engine.SetSecurityState(4);
    m_engine.SetSAreaStatus(0x21);
    m_engine.SetSAreaVersion("V1234567");
    std::unique_ptr<RDSKModelHolder> holder;
    if (c.product != nullptr) {
        holder = std::make_unique<RDSKModelHolder>();
        // The second argument goes with the product: 0 for the M10 model and 1 for the M40 model,
        // as in the other tests here.
        ASSERT_TRUE(holder->CreateModel(
            c.product, std::string(c.product).find("M10") != std::string::npos ? 0 : 1));
    }
    DeviceStatusBlock status;
    // The filler makes untouched fields visible: a field that still reads 0x5A after the call was
    // not written.
    std::memset(&status, 0x5A, sizeof status);
    ASSERT_TRUE(m_set.RDSK_GetCurrentStatus(&status, holder.get()));

    EXPECT_EQ(status.securityState, 4);
    EXPECT_EQ(status.sAreaStatus, 0x21);
    EXPECT_EQ(std::string(status.sAreaVersion, 8), "V1234567");
    EXPECT_EQ(std::vector<uint8_t>(status.specVersion, status.specVersion + 4),
              std::vector<uint8_t>(c.specInBlock.begin(), c.specInBlock.end()));
    // For a row with -1 the filler must survive; otherwise the flag must be exactly 0 or 1.
    EXPECT_EQ(status.rsaFlag, c.rsaInBlock < 0 ? 0x5A : c.rsaInBlock);
    EXPECT_EQ(status.versionSupported, c.supported);
    EXPECT_EQ(status.relinkFlag, 0);
    // The user name and the fingerprint fields belong to others.
    EXPECT_EQ(status.userName[0], 0x5A);
    EXPECT_EQ(status.fingerprintCount, 0x5A);
    // One status call costs exactly one command, id 1, with a full 512-byte block.
    EXPECT_EQ(m_protocol.Ids(), std::vector<uint32_t>{1});
    EXPECT_EQ(m_protocol.Calls()[0].handle, kHandle);
    EXPECT_EQ(m_protocol.Calls()[0].size, 512u);
}

// The RSA flag is bit 0 of byte 40; drives set other bits of that byte too.
TEST_F(VendorBaseTest, RsaFlagIsBitZeroOfItsByteAlone) {
    RDSKModelHolder holder;
    ASSERT_TRUE(holder.CreateModel("Korvane Roaming Disk M40", 1));
    m_engine.SetSpecVersionBytes({1, 1, 1, 0});
    m_engine.SetFamilyTag("RDSK");
    // 0xFE has every bit set except bit 0 and must give 0, which a plain test for non-zero would
    // get wrong. 0x81 must give 1, so the byte cannot be copied through either.
    const struct {
        uint8_t byte;
        uint8_t flag;
    } cases[] = {{0x00, 0}, {0x01, 1}, {0xFE, 0}, {0xFF, 1}, {0x02, 0}, {0x80, 0}, {0x81, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        m_engine.SetRsaFlagByte(c.byte);
        DeviceStatusBlock status;
        std::memset(&status, 0x5A, sizeof status);
        ASSERT_TRUE(m_set.RDSK_GetCurrentStatus(&status, &holder));
        EXPECT_EQ(status.rsaFlag, c.flag);
    }
}

// The row names become part of the test names, so they must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, StatusPageTest, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorBaseTest, FailedStatusReadLeavesTheBlockUntouched) {
    m_engine.FailCommand(1);
    DeviceStatusBlock status;
    std::memset(&status, 0x77, sizeof status);
    // The copy is compared over the whole block afterwards, so a partial decode before the failure
    // was noticed would show up.
    DeviceStatusBlock before = status;
    EXPECT_FALSE(m_set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
    EXPECT_TRUE(Logged("command failed", "RDSK_GetCurrentStatus"));
}

// --- master user name ---------------------------------------------------------------

TEST_F(VendorBaseTest, MasterUserNameIsReadFromTheUserInfoPage) {
    m_engine.SetUserName("Ada Lovelace");
    char name[128];
    std::memset(name, 0x33, sizeof name);
    ASSERT_TRUE(m_set.RDSK_GetMasterUserName(name));
    EXPECT_STREQ(name, "Ada Lovelace");
    // The buffer was filled with 0x33, so a zero in the last byte proves that the read ends the
    // text there even when the name is short.
    EXPECT_EQ(name[127], 0);
    EXPECT_EQ(m_protocol.Ids(), std::vector<uint32_t>{0});
}

TEST_F(VendorBaseTest, FullNameFieldIsEndedWithinTheBuffer) {
    const std::string full(128, 'N');
    m_engine.SetUserName(full);
    char name[128];
    ASSERT_TRUE(m_set.RDSK_GetMasterUserName(name));
    // The name fills all 128 bytes of its field, so the last character gives way to the terminator
    // and 127 remain.
    EXPECT_EQ(std::string(name), std::string(127, 'N'));

    DeviceStatusBlock status{};
    SetStatusBlockUserName(status, full);
    EXPECT_EQ(StatusBlockUserName(status), std::string(127, 'N'));
    std::memset(status.userName, 'M', sizeof status.userName);  // a block without terminator
    // The reader is bounded by the field size: with no terminator in the field it returns all 128
    // characters and does not run on into the next member.
    EXPECT_EQ(StatusBlockUserName(status), std::string(128, 'M'));
}

TEST_F(VendorBaseTest, FailedNameReadLeavesTheBufferUntouched) {
    m_engine.FailCommand(0);
    char name[128];
    std::memset(name, 'x', sizeof name);
    EXPECT_FALSE(m_set.RDSK_GetMasterUserName(name));
    // The length is given explicitly because the untouched buffer has no terminator.
    EXPECT_EQ(std::string(name, 128), std::string(128, 'x'));
    EXPECT_TRUE(Logged("command failed", "RDSK_GetMasterUserName"));
}

// --- plain user password and factory-state name ---------------------------------------

TEST_F(VendorBaseTest, UserPasswordTravelsPlainAt272CutTo32Bytes) {
    // The lengths are below the field size, exactly 32, and one more. The 33rd character must not
    // reach the block.
    for (const std::string& password :
         {std::string("pw"), std::string(32, 'a'), std::string(32, 'b') + "c"}) {
        // Each round needs a new engine: once a password is set the protection is on, and the
        // drive refuses the next write of this kind.
        VendorSecurityEngine engine(Flavour::V10);
        EngineProtocol protocol(engine);
        CRDSKDevBase set(&protocol, kHandle);
        ASSERT_TRUE(set.RDSK_SetUserPassword(password.c_str()));
        const std::vector<uint8_t> block = protocol.LastOut(3);
        ASSERT_EQ(block.size(), 512u);
        // Command 3 carries both writes, and byte 0 tells them apart: 2 for the user password, 1
        // for the factory-state name.
        EXPECT_EQ(block[0], 2);
        EXPECT_EQ(Slice(block, 272, 304), Field(password, 32));
        // The ranges exclude their end, so only byte 0 and bytes 272 to 303 may be non-zero.
        // Anything left over in the block would be caught here.
        EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {272, 304}}));
        EXPECT_TRUE(engine.PasswordIs(password));
        EXPECT_EQ(engine.SecurityState(), 3);
    }
}

TEST_F(VendorBaseTest, FactoryStateNameIsCutTo128Bytes) {
    // 129 is the cut case: the engine must end up with the first 128 characters. Unlike the read
    // into a char buffer, the field on the wire gives no byte to a terminator.
    for (size_t length : {size_t(5), size_t(128), size_t(129)}) {
        VendorSecurityEngine engine(Flavour::V10);
        EngineProtocol protocol(engine);
        CRDSKDevBase set(&protocol, kHandle);
        const std::string name(length, 'n');
        ASSERT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode(name.c_str()));
        const std::vector<uint8_t> block = protocol.LastOut(3);
        EXPECT_EQ(block[0], 1);
        EXPECT_EQ(Slice(block, 16, 144), Field(name, 128));
        EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {16, 144}}));
        EXPECT_EQ(engine.UserName(), name.substr(0, 128));
        EXPECT_EQ(engine.SecurityState(), 2);
    }
}

TEST_F(VendorBaseTest, RejectedWritesAreReportedAsFailures) {
    m_engine.SetPassword("already");  // protection on: the drive refuses both writes
    EXPECT_FALSE(m_set.RDSK_SetUserPassword("new"));
    EXPECT_TRUE(Logged("command failed", "RDSK_SetUserPassword"));
    EXPECT_FALSE(m_set.RDSK_SetMasterUserNameInFactoryMode("name"));
    EXPECT_TRUE(Logged("command failed", "RDSK_SetMasterUserNameInFactoryMode"));
    // The failure path must log the error without the password that was being set.
    EXPECT_FALSE(m_log->ContainsSecret("new"));
}

// --- factory mode and reset ------------------------------------------------------------

TEST_F(VendorBaseTest, FactoryModeBlockCarriesOnlyItsByte) {
    ASSERT_TRUE(m_set.RDSK_ChangeToFactoryMode());
    const std::vector<uint8_t> block = m_protocol.LastOut(7);
    // Command 7 is shared with the factory reset, which puts 2 in byte 0. A wrong byte here would
    // therefore ask for a different operation.
    EXPECT_EQ(block[0], 1);
    EXPECT_TRUE(ZeroOutside(block, {{0, 1}}));
    EXPECT_TRUE(m_engine.FactoryMode());
    m_engine.FailCommand(7);
    EXPECT_FALSE(m_set.RDSK_ChangeToFactoryMode());
    EXPECT_TRUE(Logged("command failed", "RDSK_ChangeToFactoryMode"));
}

struct KeyCase {
    const char* key;
    const char* error;  // null: accepted
    // For accepted keys this is the number expected in the block and also the one the engine is
    // told to accept; rejected rows leave it at 0.
    uint64_t value;
};

// Leading blanks, a plus sign and an 0x prefix are accepted, but nothing may follow the digits,
// not even one blank. FFFFFFFFFFFFFFFF fits in 64 bits yet is refused with the same message as the
// 17-digit key, so FFFFFFFFFFFFFFFE is the largest usable key.
const KeyCase kKeyCases[] = {
    {"1A2B", nullptr, 0x1A2B},
    {"0x1a2b", nullptr, 0x1A2B},
    {"  \t1A2B", nullptr, 0x1A2B},
    {"+0X00ff", nullptr, 0xFF},
    {"FFFFFFFFFFFFFFFE", nullptr, 0xFFFFFFFFFFFFFFFEULL},
    {"1A2B ", "extra characters at end of input key", 0},
    {"12G", "extra characters at end of input key", 0},
    {"", "key is not proper", 0},
    {"zz", "key is not proper", 0},
    {"FFFFFFFFFFFFFFFF", "output value is out of range", 0},
    {"10000000000000000", "output value is out of range", 0},
};

TEST_F(VendorBaseTest, FactoryResetKeyIsHexadecimalText) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.key);
        // A new engine and protocol per row keep the reset count and the command trace from adding
        // up over the table.
        VendorSecurityEngine engine(Flavour::V10);
        engine.SetResetCredentials("SER-1", c.value, false);
        EngineProtocol protocol(engine);
        CRDSKDevBase set(&protocol, kHandle);
        m_log->Clear();
        const bool done = set.RDSK_FactoryReset("SER-1", c.key, nullptr);
        if (c.error != nullptr) {
            EXPECT_FALSE(done);
            EXPECT_TRUE(Logged(c.error, "RDSK_FactoryReset"));
            // A malformed key is refused before any command goes out, so the drive never sees a
            // partly parsed number.
            EXPECT_TRUE(protocol.Calls().empty());
            continue;
        }
        EXPECT_TRUE(done);
        ASSERT_EQ(protocol.Ids(), std::vector<uint32_t>{7});
        const std::vector<uint8_t> block = protocol.LastOut(7);
        EXPECT_EQ(block[0], 2);
        EXPECT_EQ(Slice(block, 16, 36), Field("SER-1", 20));
        // The key is stored with its lowest byte first: 1A2B puts 0x2B at offset 64 and 0x1A at
        // 65, and the remaining six bytes are zero.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(block[64 + i], uint8_t(c.value >> (8 * i)));
        EXPECT_TRUE(ZeroOutside(block, {{0, 1}, {16, 36}, {64, 72}}));
        EXPECT_EQ(engine.FactoryResets(), 1u);
    }
}

TEST_F(VendorBaseTest, PaddedSerialModelsFillTheFieldWithBlanks) {
    RDSKModelHolder holder;
    ASSERT_TRUE(holder.CreateModel("Korvane Roaming Disk M40", 1));
    // The serial on the drive side is SN42 followed by 16 blanks, 20 characters in all. The reset
    // only matches if the set pads the short serial the same way for this model.
    m_engine.SetResetCredentials("SN42                ", 0x10, false);
    ASSERT_TRUE(m_set.RDSK_FactoryReset("SN42", "10", &holder));
    EXPECT_EQ(Slice(m_protocol.LastOut(7), 16, 36), Bytes("SN42                "));

    // A serial of more than 20 characters is cut.
    m_protocol.Clear();
    m_engine.SetResetCredentials("ABCDEFGHIJKLMNOPQRST", 0x10, false);
    ASSERT_TRUE(m_set.RDSK_FactoryReset("ABCDEFGHIJKLMNOPQRSTUVW", "10", &holder));
    EXPECT_EQ(Slice(m_protocol.LastOut(7), 16, 36), Bytes("ABCDEFGHIJKLMNOPQRST"));
}

TEST_F(VendorBaseTest, RejectedResetIsRetriedOnceWithAZeroSerial) {
    m_engine.SetUserName("Owner");
    m_engine.SetResetCredentials("", 0xBEEF, true);  // this drive wants no serial
    ASSERT_TRUE(m_set.RDSK_FactoryReset("SN42", "beef", nullptr));
    // Both blocks are kept by the engine: the first has the given serial, the second has 20 zero
    // bytes in its place, while the key and the operation byte stay the same.
    const auto blocks = m_engine.BlocksOut(7);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(Slice(blocks[0], 16, 36), Field("SN42", 20));
    EXPECT_EQ(Slice(blocks[1], 16, 36), std::vector<uint8_t>(20, 0));
    EXPECT_EQ(Slice(blocks[0], 64, 72), Slice(blocks[1], 64, 72));
    EXPECT_EQ(blocks[1][0], 2);
    EXPECT_EQ(m_engine.SecurityState(), 1);
    EXPECT_EQ(m_engine.UserName(), "");
    // The first rejection is logged even though the call as a whole succeeds, so this line in a
    // log does not mean that the reset failed.
    EXPECT_TRUE(Logged("command failed", "RDSK_FactoryReset"));
}

TEST_F(VendorBaseTest, ResetFailsAfterTwoRejectedAttempts) {
    // Serial and key both differ from what is sent, so dropping the serial on the second attempt
    // does not help.
    m_engine.SetResetCredentials("OTHER", 0x1, false);
    EXPECT_FALSE(m_set.RDSK_FactoryReset("SN42", "2", nullptr));
    EXPECT_EQ(m_engine.BlocksOut(7).size(), 2u);
    size_t failures = 0;
    // The comparison yields 0 or 1, so the sum counts the matching lines: one for each attempt.
    for (const auto& line : m_log->Lines()) failures += line.text == "command failed";
    EXPECT_EQ(failures, 2u);
}

TEST_F(VendorBaseTest, ResetOnAModelThatNeedsTheEnableSequence) {
    RDSKModelHolder holder;
    ASSERT_TRUE(holder.CreateModel("Korvane Roaming Disk M10", 0));
    m_engine.SetResetCredentials("SN", 0x5, false);
    // The plain base cannot enable vendor commands: nothing is sent.
    EXPECT_FALSE(m_set.RDSK_FactoryReset("SN", "5", &holder));
    EXPECT_TRUE(Logged("Failure to set VU enable command", "RDSK_FactoryReset"));
    EXPECT_TRUE(m_protocol.Calls().empty());

    // The 1.0 set enables them first.
    CRDSKDevVer10 v10(&m_protocol, kHandle);
    ASSERT_TRUE(v10.RDSK_FactoryReset("SN", "5", &holder));
    // The order matters: command 20 enables the vendor commands and must come before the reset,
    // command 7.
    EXPECT_EQ(m_protocol.Ids(), (std::vector<uint32_t>{20, 7}));

    m_protocol.Clear();
    // With the enabling step reporting status 5, the set gives up and command 7 is not sent.
    m_protocol.SetEnableStatus(5);
    EXPECT_FALSE(v10.RDSK_FactoryReset("SN", "5", &holder));
    EXPECT_EQ(m_protocol.Ids(), std::vector<uint32_t>{20});
}

// --- S-Area image write and verification --------------------------------------------------

class SAreaTest : public ::testing::Test {
protected:
    SAreaTest() : m_engine(Flavour::V11Hash), m_protocol(m_engine), m_set(&m_protocol, kHandle) {}

    // Runs the drive object's sequence up to the write.
    bool Write(const std::string& file, uint32_t length, uint32_t diskValue = 0) {
        // The stream is local, so each call reads the file from its beginning.
        std::istringstream stream(file);
        if (!m_set.RDSK_SetSAreaInfoStart(1, length)) return false;
        return m_set.RDSK_SetSAreaInfoWrite(
            length, stream, [this](unsigned percent) { m_progress.push_back(percent); }, diskValue);
    }

    VendorSecurityEngine m_engine;
    EngineProtocol m_protocol;
    CRDSKDevVer11Hash m_set;
    std::vector<unsigned> m_progress;
    ScopedCapturingLogger m_log;
};

TEST_F(SAreaTest, OneMebibyteIsWrittenAsThirtyTwoPiecesAndCompleted) {
    const uint32_t length = 1048576;
    const std::string file = MakeSAreaImage(length, "V2023001");
    ASSERT_TRUE(Write(file, length, 0xA1B2C3D4));
    // 1048576 bytes divided by 32768 per piece gives 32 writes.
    EXPECT_EQ(m_engine.Count(10, true), 32u);
    for (const auto& call : m_protocol.Calls()) {
        if (call.commandId == 10) {
            EXPECT_EQ(call.size, 32768u);
        }
    }
    std::vector<unsigned> expected;
    // Writing covers the first half of the progress scale, with integer division: 50 / 32 gives 1,
    // 100 / 32 gives 3, and the last piece gives 50. Verification takes over from there up to 100.
    for (unsigned i = 0; i < 32; ++i) expected.push_back(50 * (i + 1) / 32);
    EXPECT_EQ(m_progress, expected);
    EXPECT_EQ(m_progress.front(), 1u);
    EXPECT_EQ(m_progress[1], 3u);
    EXPECT_EQ(m_progress.back(), 50u);

    // The drive holds the image, with the disk value in the first piece only.
    std::vector<uint8_t> image(file.begin(), file.begin() + length);
    // The disk value 0xA1B2C3D4 replaces bytes 440 to 443, lowest byte first.
    image[440] = 0xD4;
    image[441] = 0xC3;
    image[442] = 0xB2;
    image[443] = 0xA1;
    EXPECT_TRUE(m_engine.SAreaData() == image);
    // The file itself is not changed.
    EXPECT_EQ(file[440], MakeSAreaImage(length, "V2023001")[440]);

    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoEnd(nullptr));
    // The first argument is 0 when the image is to be read back and 1 when it is to be written.
    // Each pass is closed by its own End call, and Complete follows once both are done.
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(0, length));
    std::istringstream again(file);
    // The same disk value must be passed again: the drive holds the patched bytes, the file does
    // not, and the comparison would otherwise fail in the first piece.
    EXPECT_TRUE(m_set.RDSK_SAreaInfoVerify(length, again, nullptr, 0xA1B2C3D4));
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoEnd(nullptr));
    const uint8_t version[8] = {'V', '2', '0', '2', '3', '0', '0', '1'};
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoComplete(version));
    EXPECT_TRUE(m_engine.SAreaCompleted());
    EXPECT_EQ(m_engine.SAreaVersion(), "V2023001");
    // The last 258 bytes of the file are the info frame: an S, 256 bytes of content and a closing
    // S. The 8 version characters stand before it.
    EXPECT_EQ(m_engine.SAreaInfo(), Bytes(file.substr(file.size() - 258)));
    EXPECT_TRUE(m_log->Contains("S-Area write start"));
}

TEST_F(SAreaTest, SmallImageStillReportsProgressAfterEveryPiece) {
    // 2 pieces: the reporting interval would be 0. A set 1.0 drive takes an
    // image of any length.
    VendorSecurityEngine engine(Flavour::V10);
    EngineProtocol protocol(engine);
    CRDSKDevVer10 set(&protocol, kHandle);
    const uint32_t length = 65536;
    std::istringstream stream(MakeSAreaImage(length, "V0000001"));
    ASSERT_TRUE(set.RDSK_SetSAreaInfoStart(1, length));
    ASSERT_TRUE(set.RDSK_SetSAreaInfoWrite(
        length, stream, [this](unsigned percent) { m_progress.push_back(percent); }, 0));
    // Two pieces give 50 * 1 / 2 = 25 and 50 * 2 / 2 = 50.
    EXPECT_EQ(m_progress, (std::vector<unsigned>{25, 50}));
    EXPECT_EQ(engine.SAreaData().size(), length);
}

TEST_F(SAreaTest, ImageWithoutTheInfoFrameIsRefusedBeforeAnythingIsSent) {
    // One pair spoils the closing mark and the other the opening mark, so each end of the frame is
    // checked on its own.
    for (const auto& frame : {std::make_pair('S', 'T'), std::make_pair('X', 'S')}) {
        m_protocol.Clear();
        std::istringstream stream(MakeSAreaImage(65536, "V0000001", frame.first, frame.second));
        EXPECT_FALSE(m_set.RDSK_SetSAreaInfoWrite(65536, stream, nullptr, 0));
        EXPECT_TRUE(m_protocol.Calls().empty());
    }
    // This refusal is silent, so a caller learns of it only from the return value.
    EXPECT_TRUE(m_log->Lines().empty());
}

TEST_F(SAreaTest, UnalignedLengthIsRefused) {
    std::istringstream stream(MakeSAreaImage(65536, "V0000001"));
    // 65024 is not a multiple of the 32768-byte piece size.
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoWrite(65536 - 512, stream, nullptr, 0));
    EXPECT_TRUE(m_protocol.Calls().empty());
    EXPECT_TRUE(m_log->Contains("file size is not aligned"));
}

TEST_F(SAreaTest, ShortFileStopsTheWrite) {
    // The file holds one piece and the trailer, but claims two pieces.
    std::istringstream stream(MakeSAreaImage(32768, "V0000001").substr(0, 32768 + 266));
    // The drive is promised a full 1 MiB, so it has no reason to reject a piece and the stop must
    // come from reading the file.
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(1, 1048576));
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoWrite(65536 + 32768, stream, nullptr, 0));
    // The first piece is read whole and sent. Only the 266 trailer bytes remain for the second,
    // too few for a piece, so it is not sent.
    EXPECT_EQ(m_engine.Count(10, true), 1u);
    EXPECT_TRUE(m_log->Contains("read file fail"));
}

TEST_F(SAreaTest, RejectedPieceNamesItsLoopCount) {
    // The drive was told 1 MiB; the 33rd piece is one too many.
    const std::string file = MakeSAreaImage(2097152, "V0000001");
    std::istringstream stream(file);
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(1, 1048576));
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoWrite(2097152, stream, nullptr, 0));
    // The rejected piece is counted too, since it did reach the drive. The log counts from zero,
    // so the 33rd piece appears as loop count 32.
    EXPECT_EQ(m_engine.Count(10, true), 33u);
    EXPECT_TRUE(m_log->Contains("S-Area write failed : loop count  32"));
}

// Set 1.0 drives return their S-Area for the base's verification.
class SAreaVerifyTest : public ::testing::Test {
protected:
    // The image is placed in the engine directly, without a write pass, and carries 0x12345678 at
    // offset 440, lowest byte first. m_file keeps the unpatched bytes, so verification succeeds
    // only with that disk value.
    SAreaVerifyTest() : m_engine(Flavour::V10), m_protocol(m_engine), m_set(&m_protocol, kHandle) {
        m_file = MakeSAreaImage(kLength, "V0000001");
        std::vector<uint8_t> stored(m_file.begin(), m_file.begin() + kLength);
        stored[440] = 0x78;
        stored[441] = 0x56;
        stored[442] = 0x34;
        stored[443] = 0x12;
        m_engine.SetSAreaData(stored);
    }

    bool Verify(uint32_t diskValue) {
        std::istringstream stream(m_file);
        if (!m_set.RDSK_SetSAreaInfoStart(0, kLength)) return false;
        return m_set.RDSK_SAreaInfoVerify(
            kLength, stream, [this](unsigned percent) { m_progress.push_back(percent); },
            diskValue);
    }

    static constexpr uint32_t kLength = 1048576;
    VendorSecurityEngine m_engine;
    EngineProtocol m_protocol;
    CRDSKDevVer10 m_set;
    std::string m_file;
    std::vector<unsigned> m_progress;
    ScopedCapturingLogger m_log;
};

TEST_F(SAreaVerifyTest, ComparesSixteenPiecesWithTheDiskValueInTheFirst) {
    ASSERT_TRUE(Verify(0x12345678));
    // Reading back uses 65536-byte pieces, twice the size of the written ones, so 1 MiB takes 16
    // reads.
    EXPECT_EQ(m_engine.Count(13, false), 16u);
    std::vector<unsigned> expected;
    // The first report is 50 + 50 / 16 = 53 and the last one is 100.
    for (unsigned i = 0; i < 16; ++i) expected.push_back(50 + 50 * (i + 1) / 16);
    EXPECT_EQ(m_progress, expected);
    EXPECT_TRUE(m_log->Contains("S-Area read start"));
    EXPECT_TRUE(m_log->Contains("S-Area verify done"));
}

TEST_F(SAreaVerifyTest, DifferencesAndFailuresEndTheVerification) {
    // Only byte 440 differs, 0x79 against 0x78. It lies in the first piece, so a single read is
    // enough to end the verification.
    EXPECT_FALSE(Verify(0x12345679));  // another disk value
    EXPECT_TRUE(m_log->Contains("Verification failure"));
    EXPECT_EQ(m_engine.Count(13, false), 1u);

    // This failure is used up by the next Verify call; the last case below gets through six reads.
    m_engine.FailCommand(13, 1);
    m_log->Clear();
    EXPECT_FALSE(Verify(0x12345678));
    EXPECT_TRUE(m_log->Contains("S-Area read failure"));

    std::vector<uint8_t> stored = m_engine.SAreaData();
    // The flipped bit is in the sixth piece, index 5, so five pieces compare equal before the
    // mismatch.
    stored[5 * 65536 + 7] ^= 1;
    m_engine.SetSAreaData(stored);
    m_log->Clear();
    // Without this the reads of the two earlier runs would be counted as well.
    m_engine.ClearTrace();
    EXPECT_FALSE(Verify(0x12345678));
    EXPECT_EQ(m_engine.Count(13, false), 6u);
    EXPECT_TRUE(m_log->Contains("Verification failure"));
}

// Every byte of a 64 KiB piece is compared, the last half as well as the first.
TEST_F(SAreaVerifyTest, ADifferenceAnywhereInAPieceIsFound) {
    const std::vector<uint8_t> original = m_engine.SAreaData();
    // 32767 and 32768 lie on either side of the middle of a piece, the next two fall in the second
    // halves of later pieces, and the last is the final byte of the image.
    for (uint32_t offset : {0u, 32767u, 32768u, 2 * 65536u + 40000u, 3 * 65536u + 65535u,
                            kLength - 1}) {
        SCOPED_TRACE(offset);
        // Each round starts from the intact image; otherwise the earliest difference would end
        // every later round too soon.
        std::vector<uint8_t> stored = original;
        stored[offset] ^= 0x80;
        m_engine.SetSAreaData(stored);
        m_engine.ClearTrace();
        m_log->Clear();
        EXPECT_FALSE(Verify(0x12345678));
        // Reading stops at the piece with the difference. Offset 2 * 65536 + 40000 gives 3 reads
        // and the last byte gives 16.
        EXPECT_EQ(m_engine.Count(13, false), offset / 65536 + 1);
        EXPECT_TRUE(m_log->Contains("Verification failure"));
    }
}

TEST_F(SAreaVerifyTest, ShortFileIsAFileReadFailure) {
    // One whole piece remains and compares equal; the second has only 100 bytes left, so the file
    // ends the run and not a mismatch.
    m_file.resize(65536 + 100);
    EXPECT_FALSE(Verify(0x12345678));
    EXPECT_TRUE(m_log->Contains("File read failure"));
}

TEST_F(SAreaVerifyTest, SmallImageReportsAfterEveryPiece) {
    std::istringstream stream(m_file);
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(0, 65536));
    ASSERT_TRUE(m_set.RDSK_SAreaInfoVerify(
        65536, stream, [this](unsigned percent) { m_progress.push_back(percent); }, 0x12345678));
    // A single piece takes the progress straight from 50 to 100. Only the first 64 KiB of the
    // larger stored image are compared, and these contain the disk value.
    EXPECT_EQ(m_progress, std::vector<unsigned>{100});
}

}  // namespace
