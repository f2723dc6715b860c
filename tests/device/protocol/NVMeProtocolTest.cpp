/*
 * Checks how NVMeProtocol writes 64-byte NVMe command entries, reads completions and hands vendor
 * operations to an OS layer. The build tests pass a null OS layer, since they need no device call,
 * and compare the result as sixteen little-endian dwords. The vendor tests go one step further: a
 * path record enters an operation, the finished entry comes out at a recording OS layer, and a
 * scripted completion travels back as the result. In these tests 0 is success, 2 a failed command
 * and 5 a refused parameter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "device/osal/COSALMac.h"
#include "device/protocol/NVMeProtocol.h"
#include "settings/BuildSettings.h"
#include "tests/common/CapturingLogger.h"

namespace {

// Reads a dword low byte first, whatever the byte order of the host: it starts at the highest byte
// and shifts the earlier ones up in each round. Bytes 0x34 0x12 0 0 come out as 0x1234. The dword
// index must be 0 to 15, as nothing checks it against the 64 bytes.
uint32_t Dword(const std::array<uint8_t, 64>& entry, int dword) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | entry[dword * 4 + i];
    return value;
}

// Every dword of the entry, so a test can name the ones that are not zero.
std::array<uint32_t, 16> Dwords(const std::array<uint8_t, 64>& entry) {
    std::array<uint32_t, 16> dwords{};
    for (int i = 0; i < 16; ++i) dwords[i] = Dword(entry, i);
    return dwords;
}

// Dword 10 of a download is its dword count minus one and dword 11 its offset in dwords: 32768
// bytes at 65536 give 32768 / 4 - 1 = 8191 and 65536 / 4 = 16384. The smallest piece, 4 bytes,
// therefore has a zero in dword 10.
TEST(NVMeProtocolBuildTest, EntriesOfEachOpcode) {
    struct Case {
        uint8_t opcode;
        uint32_t dataSize;
        uint32_t dataOffset;
        uint32_t dw10;
        uint32_t dw11;
    } cases[] = {
        {0x11, 32768, 65536, 8191, 16384},
        {0x11, 4, 0, 0, 0},
        {0x11, 1048576, 4, 262143, 1},
        {0x10, 0, 0, 8, 0},
        {0x06, 0, 0, 1, 0},
    };
    NVMeProtocol nvme(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.opcode));
        std::array<uint8_t, 64> entry;
        // The non-zero fill exposes bytes the build leaves unwritten, since the comparison covers
        // all sixteen dwords and expects zero outside 0, 10 and 11.
        entry.fill(0xEE);
        NvmeCommandRequest request;
        request.Opcode = c.opcode;
        request.Entry = entry.data();
        request.EntrySize = 64;
        request.DataSize = c.dataSize;
        request.DataOffset = c.dataOffset;
        ASSERT_EQ(nvme.BuildCommand(&request), 0);
        std::array<uint32_t, 16> expected{};
        expected[0] = c.opcode;
        expected[10] = c.dw10;
        expected[11] = c.dw11;
        EXPECT_EQ(Dwords(entry), expected);
    }
}

// A refusal has to be decided before the first write, so the fill must survive it. Size 63 is one
// byte short of an entry, and the last three downloads each break a single rule: no data, 1001
// bytes is not a multiple of 4, and offset 2 falls inside a dword.
TEST(NVMeProtocolBuildTest, RefusedRequestsLeaveTheEntryAlone) {
    struct Case {
        const char* what;
        uint8_t opcode;
        uint32_t entrySize;
        bool entry;
        uint32_t dataSize;
        uint32_t dataOffset;
    } cases[] = {
        {"unknown opcode", 0x02, 64, true, 512, 0},
        {"identify, short entry", 0x06, 63, true, 0, 0},
        {"commit, short entry", 0x10, 63, true, 0, 0},
        {"download, short entry", 0x11, 63, true, 512, 0},
        {"no entry", 0x10, 64, false, 0, 0},
        {"download of nothing", 0x11, 64, true, 0, 0},
        // A piece that is not whole dwords would lose its last bytes.
        {"download of 1001 bytes", 0x11, 64, true, 1001, 0},
        {"download at an odd offset", 0x11, 64, true, 512, 2},
    };
    NVMeProtocol nvme(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 64> entry;
        entry.fill(0xEE);
        NvmeCommandRequest request;
        request.Opcode = c.opcode;
        request.Entry = c.entry ? entry.data() : nullptr;
        request.EntrySize = c.entrySize;
        request.DataSize = c.dataSize;
        request.DataOffset = c.dataOffset;
        EXPECT_EQ(nvme.BuildCommand(&request), 5);
        for (uint8_t byte : entry) ASSERT_EQ(byte, 0xEE);
    }
    EXPECT_EQ(nvme.BuildCommand(nullptr), 5);
}

// BuildCommand keeps the address of the request rather than a copy: the separate builders write
// through it later, and the changed EntrySize at the end is seen without another BuildCommand. The
// request and its entry buffer must therefore outlive the builder calls.
TEST(NVMeProtocolBuildTest, BuildersWorkOnTheLastRequest) {
    NVMeProtocol nvme(nullptr);
    EXPECT_FALSE(nvme.BuildIdentifyController());  // no request yet
    std::array<uint8_t, 64> entry{};
    NvmeCommandRequest request;
    request.Opcode = 0x02;  // refused, but still the current request
    request.Entry = entry.data();
    request.EntrySize = 64;
    request.DataSize = 8;
    request.DataOffset = 16;
    EXPECT_EQ(nvme.BuildCommand(&request), 5);
    ASSERT_TRUE(nvme.BuildIdentifyController());
    EXPECT_EQ(Dword(entry, 0), 0x06u);
    EXPECT_EQ(Dword(entry, 10), 1u);
    ASSERT_TRUE(nvme.BuildFirmwareCommit());
    EXPECT_EQ(Dword(entry, 0), 0x10u);
    EXPECT_EQ(Dword(entry, 10), 8u);
    ASSERT_TRUE(nvme.BuildFirmwareImageDownload());
    EXPECT_EQ(Dword(entry, 0), 0x11u);
    // 8 bytes are 2 dwords, stored as 1, and byte offset 16 is dword 4.
    EXPECT_EQ(Dword(entry, 10), 1u);
    EXPECT_EQ(Dword(entry, 11), 4u);
    // The commit builder checks the entry size on its own, so a direct call is held to the same 64
    // bytes as one through BuildCommand.
    request.EntrySize = 63;
    EXPECT_FALSE(nvme.BuildFirmwareCommit());
}

// The status code is bits 17 to 24 of dword 3 and its type bits 25 to 27. 0x02160000 shifted right
// by 17 is 0x10B: code 0x0B, printed as 11, and type 1. A non-zero value in either field is a
// failure, as the case with code 0 and type 7 shows.
TEST(NVMeProtocolCompletionTest, StatusFieldsDecide) {
    struct Case {
        uint32_t dw3;
        int result;
        const char* line;
    } cases[] = {
        {0x00000000, 0, nullptr},
        {0x00010000, 0, nullptr},  // phase tag only
        {0xC0010000, 0, nullptr},  // do-not-retry and more bits are not looked at
        {0x00040000, 2, "Command is failed, status code : 2status code type : 0"},
        {0x02160000, 2, "Command is failed, status code : 11status code type : 1"},
        {0x0E000000, 2, "Command is failed, status code : 0status code type : 7"},
        // Status codes of 80h and above (vendor specific) are failures too.
        {0x01000000, 2, "Command is failed, status code : 128status code type : 0"},
        {0x01FE0000, 2, "Command is failed, status code : 255status code type : 0"},
        {0x03000000, 2, "Command is failed, status code : 128status code type : 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dw3);
        ScopedCapturingLogger log;
        uint8_t completion[16] = {};
        // Dword 3 fills bytes 12 to 15 low byte first, so 0x00040000 puts 0x04 into byte 14.
        for (int i = 0; i < 4; ++i) completion[12 + i] = static_cast<uint8_t>(c.dw3 >> (8 * i));
        EXPECT_EQ(NVMeProtocol::ParseCompletionQueueEntry(completion), c.result);
        // A good completion must stay silent; a failed one gives exactly one error line.
        if (c.line == nullptr) {
            EXPECT_TRUE(log->Lines().empty());
        } else {
            ASSERT_EQ(log->Lines().size(), 1u);
            EXPECT_EQ(log->Lines()[0].text, c.line);
            EXPECT_EQ(log->Lines()[0].module, "NVMeProtocol");
            EXPECT_EQ(log->Lines()[0].level, static_cast<unsigned>(LOG_ERROR));
        }
    }
}

// An OS layer whose direct NVMe calls reach a drive: it keeps what it was
// handed and answers with a scripted completion. The platform's own layers
// refuse these calls (see the COSALMac test below).
class NvmeCallRecorder : public COSALIf {
public:
    bool GetDeviceRecord(int, DeviceRecord&) override { return false; }
    int ScanDevice(DeviceRecord*, int) override { return 0; }
    OSALStatus SendSCSICommand(uint64_t, const uint8_t*, uint8_t, void*, uint64_t, uint8_t,
                               uint32_t, uint8_t*, uint8_t) override {
        return 1;
    }
    // Entry and payload are copied because the tests look at them after the call has returned. A
    // null buffer is recorded as empty data. The answer is 16 bytes whatever completionDwords
    // says, so the caller must have room for them.
    int SendNVMeCommand(const std::wstring& devicePath, const uint8_t* entry, uint32_t entryDwords,
                        void* buffer, uint32_t dataLength, uint8_t direction,
                        uint32_t timeoutSeconds, uint8_t* completion, uint32_t completionDwords,
                        uint32_t reserved) override {
        path = devicePath;
        lastEntry.assign(entry, entry + entryDwords * 4);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        data = bytes == nullptr ? std::vector<uint8_t>()
                                : std::vector<uint8_t>(bytes, bytes + dataLength);
        this->direction = direction;
        timeout = timeoutSeconds;
        completionLength = completionDwords;
        this->reserved = reserved;
        std::memcpy(completion, answer.data(), 16);
        return status;
    }
    int CommitNVMeFirmware(const std::wstring& devicePath) override {
        path = devicePath;
        return status;
    }

    std::wstring path;
    std::vector<uint8_t> lastEntry;
    std::vector<uint8_t> data;
    // The tests never expect 0xFF, so a 0 or 2 found later must have come from a call.
    uint8_t direction = 0xFF;
    uint32_t timeout = 0;
    uint32_t completionLength = 0;
    uint32_t reserved = 0xFF;
    // The completion and the status below fail separately: a call can return 0 and still carry a
    // failed completion.
    std::array<uint8_t, 16> answer{};
    int status = 0;
};

// The record points into the string, so the string must outlive it and must not be resized
// meanwhile. The count leaves out the terminating zero: 5 for "disk4".
ProtocolRequest PathRecord(std::string& path) {
    ProtocolRequest record;
    record.data = path.data();
    record.count = static_cast<uint32_t>(path.size());
    return record;
}

TEST(NVMeProtocolVendorTest, EntriesAndDataHandedToTheOSLayer) {
    NvmeCallRecorder osal;
    NVMeProtocol nvme(&osal);
    std::string path = "disk4";
    ProtocolRequest record = PathRecord(path);
    ASSERT_EQ(nvme.VUEnableCommands(0, &record, sizeof(record)), 0);
    EXPECT_EQ(osal.path, L"disk4");
    ASSERT_EQ(osal.lastEntry.size(), 64u);
    std::array<uint8_t, 64> entry;
    std::copy(osal.lastEntry.begin(), osal.lastEntry.end(), entry.begin());
    std::array<uint32_t, 16> expected{};
    expected[0] = 0xC0;
    expected[10] = 4;
    EXPECT_EQ(Dwords(entry), expected);
    // The payload is the first 16 bytes of the constant and goes out with direction 2; the
    // operations without data further down use 0.
    EXPECT_EQ(osal.data, std::vector<uint8_t>(BuildSettings::kVendorEnableConst1,
                                              BuildSettings::kVendorEnableConst1 + 16));
    EXPECT_EQ(osal.direction, 2);
    EXPECT_EQ(osal.timeout, 15u);
    EXPECT_EQ(osal.completionLength, 4u);
    EXPECT_EQ(osal.reserved, 0u);

    // The flag shows up in dword 12, which was zero in the entry above.
    record.vendorFlag = 1;
    ASSERT_EQ(nvme.VUEnableCommands(0, &record, sizeof(record)), 0);
    std::copy(osal.lastEntry.begin(), osal.lastEntry.end(), entry.begin());
    EXPECT_EQ(Dword(entry, 12), 1u);

    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        ASSERT_EQ(which == 0 ? nvme.VUResetSmartData(0, &record, sizeof(record))
                             : nvme.VUInitEraseCount(0, &record, sizeof(record)),
                  0);
        std::copy(osal.lastEntry.begin(), osal.lastEntry.end(), entry.begin());
        // vendorFlag is still 1 here, yet dword 12 holds just this fixed value, so the flag does
        // not reach these two operations. Both send the same entry.
        expected = {};
        expected[0] = 0xC0;
        expected[12] = 0x20000004;
        EXPECT_EQ(Dwords(entry), expected);
        EXPECT_TRUE(osal.data.empty());
        EXPECT_EQ(osal.direction, 0);
    }

    // A completion with a status code is a failure.
    osal.answer[14] = 0x04;
    // Byte 14 holds bits 16 to 23 of dword 3, so 0x04 means status code 2. The layer still returns
    // 0; the failure comes from the completion alone.
    EXPECT_EQ(nvme.VUResetSmartData(0, &record, sizeof(record)), 2);
}

// Neither OS layer of this platform carries direct NVMe commands: every
// vendor operation ends in the layer's failure, never in success.
TEST(NVMeProtocolVendorTest, VendorOperationsFailThroughCOSALMac) {
    ScopedCapturingLogger log;
    COSALMac osal;
    NVMeProtocol nvme(&osal);
    std::string path = "disk4";
    ProtocolRequest record = PathRecord(path);
    EXPECT_EQ(nvme.VUEnableCommands(0, &record, sizeof(record)), 2);
    EXPECT_EQ(nvme.VUResetSmartData(0, &record, sizeof(record)), 2);
    EXPECT_EQ(nvme.VUInitEraseCount(0, &record, sizeof(record)), 2);
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 3u);
    const char* functions[3] = {"VUEnableCommands", "VUResetSmartData", "VUInitEraseCount"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].text, "Command is failed2");
        EXPECT_EQ(lines[i].function, functions[i]);
        EXPECT_EQ(lines[i].module, "NVMeProtocol");
    }
    log->Clear();
    // The commit fails with the same code but logs nothing, so only the return value tells the
    // caller.
    EXPECT_EQ(nvme.FWUpdate_Commit(0, &record, sizeof(record)), 2);
    EXPECT_TRUE(log->Lines().empty());
    // The enable constant never reaches a log line.
    EXPECT_FALSE(log->ContainsSecret(
        std::string(reinterpret_cast<const char*>(BuildSettings::kVendorEnableConst1), 16)));
}

TEST(NVMeProtocolVendorTest, InvalidRecordsAreRefused) {
    ScopedCapturingLogger log;
    NvmeCallRecorder osal;
    NVMeProtocol nvme(&osal);
    std::string path = "disk4";
    ProtocolRequest good = PathRecord(path);
    ProtocolRequest noPath;
    using Operation = int (NVMeProtocol::*)(uint64_t, ProtocolRequest*, uint32_t);
    const Operation operations[] = {
        &NVMeProtocol::VUEnableCommands, &NVMeProtocol::VUResetSmartData,
        &NVMeProtocol::VUInitEraseCount, &NVMeProtocol::FWUpdate_Commit};
    for (Operation operation : operations) {
        // Clearing here makes the count of three lines hold for each operation by itself: a null
        // record, a size of 40 and a record without a path.
        log->Clear();
        EXPECT_EQ((nvme.*operation)(0, nullptr, 48), 5);
        EXPECT_EQ((nvme.*operation)(0, &good, 40), 5);
        EXPECT_EQ((nvme.*operation)(0, &noPath, 48), 5);
        ASSERT_EQ(log->Lines().size(), 3u);
        EXPECT_EQ(log->Lines()[0].text, "Invalid Param");
    }
    // Both recorder calls for NVMe store a path, so an empty one shows that no refused record got
    // as far as the OS layer.
    EXPECT_TRUE(osal.path.empty());
}

}  // namespace
