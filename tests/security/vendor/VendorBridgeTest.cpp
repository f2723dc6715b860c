// The vendor security sets end to end on both bridges: security set ->
// CSATProtocol or CSNTProtocol -> COSALMac -> registry stand-in -> emulated
// drive, whose bridge personality hands the blocks to the vendor security
// engine. Assertions are on the emulator's command trace: the CDBs, the
// blocks on the wire and how the drive answered.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"
#include "tests/security/vendor/VendorScenario.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;
using Bytes = std::vector<uint8_t>;

// Runs the vendor security sets against an emulated drive and checks the exact commands that reach
// it behind a SATA or an NVMe bridge. VendorCdb builds the expected CDB of a block from its own
// tables, and BridgeRig wires drive, engine, protocol and set together for one bridge and flavour,
// then picks commands out of the drive's trace by that CDB. The tests drive the set first and read
// the trace and the engine's state afterwards. Where a test indexes the trace directly, it clears
// it after preparing the drive, so that index 0 is the first command under test.
enum class Bridge { Sat, Snt };

// The CDB that carries vendor block 'id' of 'size' bytes on each bridge.
Bytes VendorCdb(Bridge bridge, uint32_t id, uint32_t size) {
    // The id indexes a 15-entry table on either path, so it must stay below 15. As an example,
    // block 6 with 512 bytes goes out on the NVMe bridge as B5 FD 00 06 00 00 00 00 02 00 00 00.
    if (bridge == Bridge::Snt) {
        // SECURITY PROTOCOL IN (A2h) / OUT (B5h), protocol FDh, specific, byte length.
        static const uint16_t kSpecific[15] = {0x01, 0x0A, 0x09, 0x00, 0x02, 0x03, 0x06, 0x08,
                                               0,    0,    0x04, 0x07, 0x20, 0x05, 0x0B};
        const bool in = EngineProtocol::IsDataIn(id);
        return {static_cast<uint8_t>(in ? 0xA2 : 0xB5),
                0xFD,
                static_cast<uint8_t>(kSpecific[id] >> 8),
                static_cast<uint8_t>(kSpecific[id]),
                0,
                0,
                static_cast<uint8_t>(size >> 24),
                static_cast<uint8_t>(size >> 16),
                static_cast<uint8_t>(size >> 8),
                static_cast<uint8_t>(size),
                0,
                0};
    }
    // ATA PASS-THROUGH(16): SMART READ/WRITE LOG (B0h D5h/D6h, log address,
    // 4Fh C2h) or the vendor F7h commands of the S-Area.
    static const uint8_t kLog[15] = {0xC0, 0xC8, 0xD4, 0xC0, 0xC1, 0, 0xC6, 0xC7,
                                     0,    0xCA, 0,    0xD6, 0xD7, 0, 0xDA};
    const bool in = EngineProtocol::IsDataIn(id);
    // The transfer length is counted in 512-byte sectors and has one byte: 512 gives 1 and 32768
    // gives 64. Sizes must stay below 131072, because 256 sectors would wrap to 0.
    const uint8_t count = static_cast<uint8_t>(size / 512);
    // The protocol field sits in bits 1 to 4: 08h is PIO data-in (4) and 0Ah is PIO data-out (5).
    const uint8_t byte1 = in ? 0x08 : 0x0A;
    // Both values take the length from the sector count in blocks and set CK_COND, which asks the
    // bridge to return the ATA registers even after success; Accepted depends on that. The 08h bit
    // is the direction and is set for reads only.
    const uint8_t byte2 = in ? 0x2E : 0x26;
    // These three ids have a zero in kLog because they use no log address; the features byte alone
    // tells them apart.
    if (id == 5 || id == 10 || id == 13) {
        const uint8_t features = id == 5 ? 0x03 : id == 10 ? 0x04 : 0x05;
        return {0x85, byte1, byte2, 0, features, 0, count, 0, 0, 0, 0, 0, 0, 0, 0xF7, 0};
    }
    // Ids 0 and 3 share log address C0h, so only the direction, through bytes 1, 2 and 4, can tell
    // their CDBs apart.
    return {0x85, byte1, byte2, 0,        static_cast<uint8_t>(in ? 0xD5 : 0xD6),
            0,    count, 0,     kLog[id], 0,
            0x4F, 0,     0xC2,  0,        0xB0,
            0};
}

// One emulated drive behind the chosen bridge with a vendor security engine,
// and the chosen security set over the real protocol.
class BridgeRig {
public:
    // The set is built for the same flavour as the engine, so both ends agree on the block layout.
    // The members are initialised in the order they are declared, which is why the drive can be
    // taken from the rig here.
    BridgeRig(Bridge bridge, Flavour flavour)
        : m_bridge(bridge),
          rig(bridge == Bridge::Sat ? 1 : 0, bridge == Bridge::Sat ? 0 : 1),
          drive(rig.Drive(0)),
          engine(flavour) {
        if (bridge == Bridge::Sat) {
            // The personality is kept only on the SATA path. With the NVMe bridge 'sat' stays
            // null, so tests may use it only in their SATA branch.
            sat = &drive.AddPersonality<SatBridgePersonality>();
            protocol = std::make_unique<CSATProtocol>(&rig.osal);
        } else {
            drive.AddPersonality<SntBridgePersonality>();
            protocol = std::make_unique<CSNTProtocol>(&rig.osal);
        }
        drive.SetVendorSecurityTarget(&engine);
        if (flavour == Flavour::V10)
            set = std::make_unique<CRDSKDevVer10>(protocol.get(), drive.Handle());
        else if (flavour == Flavour::V11Hash)
            set = std::make_unique<CRDSKDevVer11Hash>(protocol.get(), drive.Handle());
        else
            set = std::make_unique<CRDSKDevVer11RSA>(protocol.get(), drive.Handle());
    }

    // The commands of the trace whose CDB is this vendor block's.
    std::vector<EmulatedCommand> Commands(uint32_t id, uint32_t size = 512) const {
        // The whole CDB is compared, length included, so a block sent with another size is not
        // found: the S-Area pieces need 32768 instead of the default. The copies keep the order of
        // the trace.
        std::vector<EmulatedCommand> found;
        const Bytes cdb = VendorCdb(m_bridge, id, size);
        for (const EmulatedCommand& command : drive.Trace())
            if (command.cdb == cdb) found.push_back(command);
        return found;
    }

    // How the drive refused a command: ATA ERR with ABRT in the ATA status
    // return (SATA bridge), ILLEGAL REQUEST (NVMe bridge).
    bool RefusedAsADriveWould(const EmulatedCommand& command) const {
        if (command.status != kScsiStatusCheckCondition || command.sense.size() < 8) return false;
        const Bytes& sense = command.sense;
        // Response codes 72h and 73h mean descriptor format; the mask drops the top bit and the
        // bit that separates current from deferred errors. The sense key is then in byte 1, while
        // the fixed format has it in byte 2, in the low four bits both times.
        const bool descriptor = (sense[0] & 0x7E) == 0x72;
        if (m_bridge == Bridge::Snt)
            return (descriptor ? sense[1] : sense[2]) % 16 == ScsiSense::kIllegalRequest;
        // The ATA status return descriptor (code 09h) is expected first, at byte 8. It is 14 bytes
        // long, so 22 bytes are needed before its error register (offset 3) and status register
        // (offset 13) can be read.
        if (!descriptor || sense.size() < 22 || sense[8] != 0x09) return false;
        return (sense[8 + 13] & ScsiSense::kAtaStatusErr) != 0 &&
               (sense[8 + 3] & ScsiSense::kAtaErrorAbort) != 0;
    }

    // The drive took the command: GOOD, or on the SATA bridge (which returns
    // the ATA registers with every command) an ATA status without ERR.
    bool Accepted(const EmulatedCommand& command) const {
        if (command.status == kScsiStatusGood) return true;
        // A CHECK CONDITION alone is no refusal on the SATA bridge, since the CDBs ask for the
        // registers each time. Without the descriptor nothing shows success, so the command counts
        // as not accepted.
        if (m_bridge == Bridge::Snt || command.sense.size() < 22 || command.sense[8] != 0x09)
            return false;
        return (command.sense[8 + 13] & ScsiSense::kAtaStatusErr) == 0;
    }

    // Declared first, so it exists before the rig and the protocol are built and outlives both.
    FakeSleeper sleeper;
    Bridge m_bridge;
    EmulatorFixture rig;
    // Refers into 'rig' and must stay declared after it.
    EmulatedDrive& drive;
    SatBridgePersonality* sat = nullptr;
    // Declared before the protocol and the set, so it is still alive while they are destroyed.
    VendorSecurityEngine engine;
    std::unique_ptr<IRDSKProtocolInterface> protocol;
    // Works through a raw pointer to the protocol, so it is declared last and destroyed first.
    std::unique_ptr<CRDSKDevBase> set;
};

struct BridgeCase {
    Bridge bridge;
    Flavour flavour;
};

// The test framework accepts only letters, digits and underscores here, and names must be unique
// within the suite; the SATA bridge with the hashed set gives SatV11Hash.
std::string CaseName(const ::testing::TestParamInfo<BridgeCase>& info) {
    return std::string(info.param.bridge == Bridge::Sat ? "Sat" : "Snt") +
           (info.param.flavour == Flavour::V10       ? "V10"
            : info.param.flavour == Flavour::V11Hash ? "V11Hash"
                                                     : "V11Rsa");
}

class VendorBridgeTest : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(VendorBridgeTest, PasswordLifecycleOnTheWire) {
    BridgeRig rig(GetParam().bridge, GetParam().flavour);
    ScopedCapturingLogger log;
    RunPasswordStory(rig.engine, *rig.set, *log);

    // Every unlock block went out as the bridge's unlock command, carrying
    // exactly the block the drive received; the wrong ones were refused the
    // way the bridge reports a failed command.
    const std::vector<EmulatedCommand> unlocks = rig.Commands(6);
    // This is the engine's record of what arrived, independent of the bridge's trace, so comparing
    // the two shows whether the bridge path altered a block.
    const std::vector<Bytes> blocks = rig.engine.BlocksOut(6);
    ASSERT_EQ(unlocks.size(), 4u);
    ASSERT_EQ(blocks.size(), 4u);
    // In story order: a wrong password, the first password, the first password again after it was
    // changed, and the second password.
    const bool expectRefused[4] = {true, false, true, false};
    for (size_t i = 0; i < unlocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(unlocks[i].dataOut, blocks[i]);
        EXPECT_EQ(unlocks[i].length, 512u);
        if (expectRefused[i])
            EXPECT_TRUE(rig.RefusedAsADriveWould(unlocks[i]));
        else
            EXPECT_TRUE(rig.Accepted(unlocks[i]));
    }
    // The status page was read over the wire each time it was asked for.
    EXPECT_EQ(rig.Commands(1).size(), 5u);
    for (const std::string& secret : SecretsOf(rig.engine))
        EXPECT_FALSE(log->ContainsSecret(secret));
}

INSTANTIATE_TEST_SUITE_P(Bridges, VendorBridgeTest,
                         ::testing::Values(BridgeCase{Bridge::Sat, Flavour::V10},
                                           BridgeCase{Bridge::Sat, Flavour::V11Hash},
                                           BridgeCase{Bridge::Snt, Flavour::V10},
                                           BridgeCase{Bridge::Sat, Flavour::V11Rsa},
                                           BridgeCase{Bridge::Snt, Flavour::V11Hash},
                                           BridgeCase{Bridge::Snt, Flavour::V11Rsa}),
                         CaseName);

class VendorBridgeEachTest : public ::testing::TestWithParam<Bridge> {};

// Writes a 1 MiB image, verifies it in a second start/end pass and completes it with a version.
// The value 0x01020304 is handed to both the write and the verification, because it replaces image
// bytes on the wire.
TEST_P(VendorBridgeEachTest, SAreaImageIsWrittenInPiecesAndCompleted) {
    BridgeRig rig(GetParam(), Flavour::V11Hash);
    const uint32_t length = 1048576;
    const std::string file = MakeSAreaImage(length, "V2026001");
    std::istringstream stream(file);
    CRDSKDevBase& set = *rig.set;
    ASSERT_TRUE(set.RDSK_SetSAreaInfoStart(1, length));
    ASSERT_TRUE(set.RDSK_SetSAreaInfoWrite(length, stream, nullptr, 0x01020304));
    ASSERT_TRUE(set.RDSK_SetSAreaInfoEnd(nullptr));
    ASSERT_TRUE(set.RDSK_SetSAreaInfoStart(0, length));
    ASSERT_TRUE(set.RDSK_SAreaInfoVerify(length, stream, nullptr, 0x01020304));
    ASSERT_TRUE(set.RDSK_SetSAreaInfoEnd(nullptr));
    const uint8_t version[8] = {'V', '2', '0', '2', '6', '0', '0', '1'};
    ASSERT_TRUE(set.RDSK_SetSAreaInfoComplete(version));

    const std::vector<EmulatedCommand> pieces = rig.Commands(10, 32768);
    // 1048576 / 32768 = 32, so the verification pass must not send any further write pieces.
    ASSERT_EQ(pieces.size(), 32u);
    Bytes wire;
    // Joining the pieces in trace order makes the comparison below fail if they are sent out of
    // sequence.
    for (const EmulatedCommand& piece : pieces)
        wire.insert(wire.end(), piece.dataOut.begin(), piece.dataOut.end());
    EXPECT_EQ(wire, rig.engine.SAreaData());
    // The value passed to the write appears here in little-endian order, in place of the file's
    // own four bytes; from offset 444 on the wire must match the file again.
    EXPECT_EQ(Slice(wire, 440, 444), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(Slice(wire, 444, length), Bytes(file.begin() + 444, file.begin() + length));
    EXPECT_EQ(rig.Commands(5).size(), 5u);  // start, end, start, end, complete
    EXPECT_TRUE(rig.engine.SAreaCompleted());
    EXPECT_EQ(rig.engine.SAreaVersion(), "V2026001");
}

TEST_P(VendorBridgeEachTest, FactoryResetWithTheVendorEnableSequence) {
    BridgeRig rig(GetParam(), Flavour::V10);
    RDSKModelHolder holder;
    // An M10 needs vendor commands enabled before its reset; it sits behind a SATA bridge.
    ASSERT_TRUE(holder.CreateModel("Korvane Roaming Disk M10", 0));
    // The password puts the engine in state 3, which lets the end of the test tell a reset drive
    // (1) from an untouched one (3).
    rig.engine.SetUserName("Owner");
    rig.engine.SetPassword("secret");
    rig.engine.SetResetCredentials("RD2026000001", 0xC0FFEE, false);
    ScopedCapturingLogger log;
    const bool done = rig.set->RDSK_FactoryReset("RD2026000001", "0xC0FFEE", &holder);
    if (GetParam() == Bridge::Sat) {
        ASSERT_TRUE(done);
        EXPECT_EQ(rig.sat->VendorEnableVersion(), 1);
        const std::vector<EmulatedCommand> resets = rig.Commands(7);
        ASSERT_EQ(resets.size(), 1u);
        // The expected reset block has code 2 in byte 0, the serial from byte 16 and the parsed
        // key from byte 64, lowest byte first: 0xC0FFEE becomes EE FF C0. All other bytes must be
        // zero.
        Bytes expected(512, 0);
        expected[0] = 2;
        const std::string serial = "RD2026000001";
        std::copy(serial.begin(), serial.end(), expected.begin() + 16);
        expected[64] = 0xEE;
        expected[65] = 0xFF;
        expected[66] = 0xC0;
        EXPECT_EQ(resets[0].dataOut, expected);
        EXPECT_EQ(rig.engine.SecurityState(), 1);
    } else {
        // The NVMe bridge has no enable sequence: nothing reaches the drive.
        EXPECT_FALSE(done);
        // The failed enable step has to stop the reset before its command is sent, so the engine
        // keeps its state.
        EXPECT_TRUE(log->Contains("Failure to set VU enable command"));
        EXPECT_TRUE(rig.Commands(7).empty());
        EXPECT_EQ(rig.engine.SecurityState(), 3);
    }
}

TEST_P(VendorBridgeEachTest, SetOneOneEnablesVendorCommandsWithTheSecondValue) {
    BridgeRig rig(GetParam(), Flavour::V11Hash);
    ScopedCapturingLogger log;
    const bool enabled = rig.set->RDSK_VUEnableCommand();
    if (GetParam() == Bridge::Sat) {
        EXPECT_TRUE(enabled);
        // The same call path gave version 1 with the 1.0 set in the factory reset test.
        EXPECT_EQ(rig.sat->VendorEnableVersion(), 2);
    } else {
        EXPECT_FALSE(enabled);
        EXPECT_TRUE(log->Contains("Command failed"));
        EXPECT_TRUE(rig.drive.Trace().empty());
    }
}

TEST_P(VendorBridgeEachTest, RejectedResetIsSentAgainWithoutSerial) {
    BridgeRig rig(GetParam(), Flavour::V11Hash);
    // The key text "42" has to be read as hexadecimal to match 0x42; read as decimal it would be
    // 0x2A.
    rig.engine.SetResetCredentials("", 0x42, true);
    ASSERT_TRUE(rig.set->RDSK_FactoryReset("RD2026000001", "42", nullptr));
    const std::vector<EmulatedCommand> resets = rig.Commands(7);
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_TRUE(rig.RefusedAsADriveWould(resets[0]));
    EXPECT_TRUE(rig.Accepted(resets[1]));
    EXPECT_EQ(Slice(resets[0].dataOut, 16, 36), Field("RD2026000001", 20));
    // The serial field of the second attempt is all zeros, where the first carried the serial in
    // the same 20 bytes.
    EXPECT_EQ(Slice(resets[1].dataOut, 16, 36), Bytes(20, 0));
}

TEST_P(VendorBridgeEachTest, HashedUnlockReadsTheSaltPageFirst) {
    BridgeRig rig(GetParam(), Flavour::V11Hash);
    rig.engine.SetPassword("pw-on-the-wire");
    rig.engine.Reconnect();
    // Setting up leaves nothing in the trace, so the page read and the unlock are exactly entries
    // 0 and 1.
    rig.drive.ClearTrace();
    ASSERT_TRUE(rig.set->RDSK_UnlockUserPassword("pw-on-the-wire"));
    ASSERT_EQ(rig.drive.Trace().size(), 2u);
    EXPECT_EQ(rig.drive.Trace()[0].cdb, VendorCdb(GetParam(), 12, 512));
    EXPECT_EQ(rig.drive.Trace()[1].cdb, VendorCdb(GetParam(), 6, 512));
    const Bytes& page = rig.drive.Trace()[0].dataIn;
    // The expected digest is computed from the page the drive really sent, using its bytes from
    // offsets 48 and 0, so a set that hashed with stale page data would fail here.
    const Bytes digest = OracleDigest("pw-on-the-wire", &page[48], &page[0]);
    Bytes expected(512, 0);
    std::copy(digest.begin(), digest.end(), expected.begin() + 32);
    EXPECT_EQ(rig.drive.Trace()[1].dataOut, expected);
    EXPECT_EQ(rig.engine.SecurityState(), 3);
}

TEST_P(VendorBridgeEachTest, RsaUnlockRepeatsTheValidatedBlockOnlyForTheSamePassword) {
    BridgeRig rig(GetParam(), Flavour::V11Rsa);
    rig.engine.SetPassword("rsa-secret");
    rig.engine.Reconnect();
    rig.drive.ClearTrace();
    ASSERT_TRUE(rig.set->RDSK_ValidateUserPassword("rsa-secret"));
    EXPECT_FALSE(rig.set->RDSK_UnlockUserPassword("rsa-guess"));
    ASSERT_TRUE(rig.set->RDSK_ValidateUserPassword("rsa-secret"));
    ASSERT_TRUE(rig.set->RDSK_UnlockUserPassword("rsa-secret"));
    std::vector<Bytes> cdbs = rig.drive.TracedCdbs();
    // Only the last unlock lacks a page read (12). The wrong guess needs a fresh block of its own,
    // and the second validation reads the page again.
    const std::vector<Bytes> expected = {
        VendorCdb(GetParam(), 12, 512), VendorCdb(GetParam(), 11, 512),  // validate
        VendorCdb(GetParam(), 12, 512), VendorCdb(GetParam(), 6, 512),   // another password
        VendorCdb(GetParam(), 12, 512), VendorCdb(GetParam(), 11, 512),  // validate
        VendorCdb(GetParam(), 6, 512)};                                  // the same block again
    EXPECT_EQ(cdbs, expected);
    const std::vector<EmulatedCommand> unlocks = rig.Commands(6);
    const std::vector<EmulatedCommand> validations = rig.Commands(11);
    ASSERT_EQ(unlocks.size(), 2u);
    ASSERT_EQ(validations.size(), 2u);
    EXPECT_TRUE(rig.RefusedAsADriveWould(unlocks[0]));
    EXPECT_TRUE(rig.Accepted(unlocks[1]));
    // OAEP padding is random, so encrypting the same password twice gives different bytes. Equal
    // ciphertexts therefore prove that the validated block was repeated.
    EXPECT_EQ(Slice(unlocks[1].dataOut, 32, 288), Slice(validations[1].dataOut, 32, 288));
    EXPECT_EQ(rig.engine.SecurityState(), 3);
}

INSTANTIATE_TEST_SUITE_P(Bridges, VendorBridgeEachTest, ::testing::Values(Bridge::Sat, Bridge::Snt),
                         [](const auto& info) {
                             return std::string(info.param == Bridge::Sat ? "Sat" : "Snt");
                         });

}  // namespace
