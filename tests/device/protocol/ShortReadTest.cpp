// A drive that answers fewer bytes than asked: what the protocols hand to
// their caller must be the drive's bytes and zeros behind them, never what
// their own scratch blocks held before.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/ScriptedHandler.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kAnswered = 100;
constexpr uint8_t kAnswerByte = 0x11;
constexpr uint8_t kStackPaint = 0xA5;

// Leaves a recognisable pattern in the stack below the caller, where the
// next call's locals will be.
__attribute__((noinline)) void PaintStack() {
    volatile uint8_t paint[16384];
    for (size_t i = 0; i < sizeof(paint); ++i) paint[i] = kStackPaint;
}

struct ShortReadCase {
    const char* name;
    bool nvmeBridge;
    uint8_t opcode;  // the CDB that carries the private read
};

void PrintTo(const ShortReadCase& c, std::ostream* out) { *out << c.name; }

class ShortReadTest : public ::testing::TestWithParam<ShortReadCase> {};

TEST_P(ShortReadTest, PrivateReadFillsTheRestWithZeros) {
    const ShortReadCase& c = GetParam();
    EmulatorFixture rig(c.nvmeBridge ? 0 : 1, c.nvmeBridge ? 1 : 0);
    EmulatedDrive& drive = rig.Drive(0);
    const uint8_t opcode = c.opcode;
    drive.AddPersonality<ScriptedHandler>(
        [opcode](EmulatedDrive&, ScsiExchange& x, ScsiResult& r) {
            if (x.Opcode() != opcode) return false;
            x.DataIn(Bytes(kAnswered, kAnswerByte));
            r.Good();
            return true;
        });
    std::unique_ptr<IRDSKProtocolInterface> protocol;
    if (c.nvmeBridge)
        protocol = std::make_unique<CSNTProtocol>(&rig.osal);
    else
        protocol = std::make_unique<CSATProtocol>(&rig.osal);

    Bytes page(512, 0xEE);
    ProtocolRequest request;
    request.code = 2;
    request.data = page.data();
    request.count = 512;
    PaintStack();
    ASSERT_EQ(protocol->ExecuteCommandById(drive.Handle(), 30, &request, sizeof(request), 0), 0);
    ASSERT_EQ(drive.Trace().size(), 1u);
    EXPECT_EQ(drive.Trace()[0].dataIn.size(), kAnswered);
    Bytes expected(512, 0);
    std::fill_n(expected.begin(), kAnswered, kAnswerByte);
    EXPECT_EQ(page, expected);
}

INSTANTIATE_TEST_SUITE_P(Bridges, ShortReadTest,
                         ::testing::Values(ShortReadCase{"SataBridge", false, 0x85},
                                           ShortReadCase{"NvmeBridge", true, 0xA2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
