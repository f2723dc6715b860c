// Vendor security set 1.0 against the emulated drive: plain password blocks,
// the S-Area control blocks of 1.0 and the vendor-command enable request.
#include <gtest/gtest.h>

#include <functional>

#include "security/vendor/CRDSKDevVer10.h"
#include "tests/common/CapturingLogger.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;
// The set gets this handle in the fixture, and the layout and enable tests check that it arrives
// unchanged in the call and in the request.
constexpr uint64_t kHandle = 42;

// Each test gets a fresh drive, protocol, set and log, so no password, injected failure or
// recorded call carries over to the next.
class Ver10Test : public ::testing::Test {
protected:
    Ver10Test() : m_engine(Flavour::V10), m_protocol(m_engine), m_set(&m_protocol, kHandle) {}

    bool Logged(const std::string& text, const std::string& function) {
        return m_log->HasLine(text, "RDSKLIBv10", LOG_ERROR, function);
    }

    // The order of these members matters: the protocol keeps a reference to the engine and the set
    // is given the protocol's address, so each must be built after, and destroyed before, what it
    // uses.
    VendorSecurityEngine m_engine;
    EngineProtocol m_protocol;
    CRDSKDevVer10 m_set;
    ScopedCapturingLogger m_log;
};

// One operation and the block it must send.
struct LayoutCase {
    const char* name;
    // The results of these calls are dropped, because only the bytes sent are compared. The
    // protocol records a block even when the engine refuses it.
    std::function<void(CRDSKDevVer10&)> run;
    uint32_t id;
    // Every byte these pairs do not cover is expected to be zero.
    std::vector<std::pair<size_t, std::vector<uint8_t>>> fields;  // offset, bytes
};

// Eight characters over the 32-byte password field, to show the cut.
const std::string k40(40, 'p');
// Cut to the 128-byte name field this leaves 100 times 'A' and 28 times 'B'.
const std::string k200Name = std::string(100, 'A') + std::string(100, 'B');

// Identifiers 11 and 6 carry the password at offset 0. Identifier 4 starts with an operation byte,
// 1 for change, 2 for delete and 4 for the name, and its fields begin at offset 16. In the last
// case both passwords shrink to the same 32 bytes, since they differ only behind the cut.
std::vector<LayoutCase> LayoutCases() {
    return {
        {"Validate",
         [](CRDSKDevVer10& s) { s.RDSK_ValidateUserPassword("abc"); },
         11,
         {{0, Field("abc", 32)}}},
        {"ValidateCut",
         [](CRDSKDevVer10& s) { s.RDSK_ValidateUserPassword(k40.c_str()); },
         11,
         {{0, Field(k40, 32)}}},
        {"Unlock",
         [](CRDSKDevVer10& s) { s.RDSK_UnlockUserPassword(k40.c_str()); },
         6,
         {{0, Field(k40, 32)}}},
        {"Delete",
         [](CRDSKDevVer10& s) { s.RDSK_DeleteUserPassword(k40.c_str()); },
         4,
         {{0, {2}}, {16, Field(k40, 32)}}},
        {"Name",
         [](CRDSKDevVer10& s) { s.RDSK_SetMasterUserNameWithPassword(k200Name.c_str(), "pw"); },
         4,
         {{0, {4}}, {16, Field(k200Name, 128)}, {336, Field("pw", 32)}}},
        {"Change",
         [](CRDSKDevVer10& s) { s.RDSK_ChangeUserPassword("abc", "defg"); },
         4,
         {{0, {1}}, {16, Field("abc", 32)}, {48, Field("defg", 32)}}},
        {"ChangeCut",
         [](CRDSKDevVer10& s) { s.RDSK_ChangeUserPassword(k40.c_str(), (k40 + "q").c_str()); },
         4,
         {{0, {1}}, {16, Field(k40, 32)}, {48, Field(k40, 32)}}},
    };
}

TEST_F(Ver10Test, EachBlockLayoutByteForByte) {
    for (const LayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        m_protocol.Clear();
        c.run(m_set);
        // Exactly one call is allowed, so this set reads no page before it sends a password. The
        // assertion also protects the index below.
        ASSERT_EQ(m_protocol.Ids(), std::vector<uint32_t>{c.id});
        const EngineProtocol::Call& call = m_protocol.Calls()[0];
        EXPECT_EQ(call.handle, kHandle);
        EXPECT_EQ(call.size, 512u);
        std::vector<uint8_t> expected(512, 0);
        for (const auto& field : c.fields)
            std::copy(field.second.begin(), field.second.end(), expected.begin() + field.first);
        EXPECT_EQ(call.bytes, expected);
    }
}

TEST_F(Ver10Test, SAreaStartAndEndBlocks) {
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoStart(1, 3 * 1048576));
    std::vector<uint8_t> start(512, 0);
    // Byte 4 is the only one set. The length of 3 MiB has no field of its own here, while version
    // 1.1 sends it as a 3 in byte 16.
    start[4] = 8;
    EXPECT_EQ(m_protocol.LastOut(5), start);

    // Four different bytes, so that a wrong byte order would show; the block carries them lowest
    // first from offset 12.
    const uint32_t value = 0x11223344;
    ASSERT_TRUE(m_set.RDSK_SetSAreaInfoEnd(&value));
    std::vector<uint8_t> end(512, 0);
    end[12] = 0x44;
    end[13] = 0x33;
    end[14] = 0x22;
    end[15] = 0x11;
    EXPECT_EQ(m_protocol.LastOut(5), end);
    EXPECT_EQ(m_engine.SAreaEndValue(), value);

    // The calls are cleared but the log is not, so the empty log also proves that the two
    // successful steps above wrote nothing.
    m_protocol.Clear();
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoEnd(nullptr));
    EXPECT_TRUE(m_protocol.Calls().empty());
    EXPECT_TRUE(m_log->Lines().empty());

    // No count is given, and the refusal holds for both calls below.
    m_engine.FailCommand(5);
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoStart(0, 0));
    EXPECT_TRUE(Logged("command failed", "RDSK_SetSAreaInfoStart"));
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoEnd(&value));
    EXPECT_TRUE(Logged("command failed", "RDSK_SetSAreaInfoEnd"));
}

TEST_F(Ver10Test, CompleteAndWriteKeyAreNotSupported) {
    const uint8_t version[8] = {'V', '1', '2', '3', '4', '5', '6', 'V'};
    // A recognisable fill, to show that the refused call leaves the caller's key alone.
    std::vector<uint8_t> key(32, 0x55);
    EXPECT_FALSE(m_set.RDSK_SetSAreaInfoComplete(version));
    EXPECT_TRUE(Logged("RDSK spec version failed", "RDSK_SetSAreaInfoComplete"));
    EXPECT_FALSE(m_set.RDSK_CalculateSAreaWriteAuthKey(key));
    EXPECT_TRUE(Logged("RDSK spec version failed", "RDSK_CalculateSAreaWriteAuthKey"));
    EXPECT_EQ(key, std::vector<uint8_t>(32, 0x55));
    EXPECT_TRUE(m_protocol.Calls().empty());
}

TEST_F(Ver10Test, VendorEnableAsksForTheFirstValueWithPio) {
    ASSERT_TRUE(m_set.RDSK_VUEnableCommand());
    ASSERT_EQ(m_protocol.Ids(), std::vector<uint32_t>{20});
    const EngineProtocol::Call& call = m_protocol.Calls()[0];
    // The protocol copies the request only when the size covers a whole ProtocolRequest; a shorter
    // one would leave the fields checked below at zero.
    EXPECT_EQ(call.size, 48u);
    EXPECT_EQ(call.request.code, 20);
    EXPECT_EQ(call.request.handle, kHandle);
    EXPECT_EQ(call.request.headerLength, 24u);
    EXPECT_EQ(call.request.data, nullptr);
    EXPECT_EQ(call.request.count, 0u);
    EXPECT_EQ(call.request.selector, 1u);
    EXPECT_EQ(call.request.transferMode, 0);

    // Identifier 20 is answered by the protocol and never reaches the engine, so its failure is
    // set here and not with FailCommand.
    m_protocol.SetEnableStatus(5);
    EXPECT_FALSE(m_set.RDSK_VUEnableCommand());
    EXPECT_TRUE(Logged("Command failed", "RDSK_VUEnableCommand"));
}

}  // namespace
