// Fuzz target: the drive's answers through the device manager. An emulated
// drive of the line (the first input byte picks which) answers every command
// as a real one would, and an OS-layer stand-in between it and the device
// manager changes the answers as the rest of the input says, command after
// command: bytes of the data flipped or replaced, a check condition with
// sense bytes of the input, or a failed transport. So the identity
// (INQUIRY, IDENTIFY), the vendor status pages, TCG discovery and sessions,
// the fingerprint sensor's answers and the telemetry log come from the
// fuzzer while reaching as deep as a well-behaved drive lets them.
//
// After the scan every drive object is asked what the application asks:
// its cached identity, a status refresh, the user name, the bridge
// version, the fingerprint sensor and, behind the NVMe bridge, the
// telemetry log. Buffers are exactly the caller's sizes, so that any write
// past them is seen.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/drive/CDeviceMgmt.h"
#include "device/osal/ScsiDirection.h"
#include "emulator/DriveFarm.h"
#include "support/clock/Sleeper.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

// Waits take no time; the clock moves with each wait so that polls end.
class InstantSleeper : public ISleeper {
public:
    void SleepMs(uint32_t ms) override { m_now += ms; }
    uint64_t NowMs() override { return m_now; }

private:
    uint64_t m_now = 0;
};

// The input after its first byte, read a byte at a time; zero once used up.
class Script {
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Between the device manager and the emulated drive: each command goes to
// the drive, then its answer is changed as the script says.
class FuzzedOsal : public COSALIf {
public:
    FuzzedOsal(COSALIf& real, Script& script) : m_real(real), m_script(script) {}

    bool GetDeviceRecord(int index, DeviceRecord& out) override {
        return m_real.GetDeviceRecord(index, out);
    }
    int ScanDevice(DeviceRecord* records, int maxRecords) override {
        return m_real.ScanDevice(records, maxRecords);
    }
    OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                               uint64_t length, uint8_t direction, uint32_t timeoutSeconds,
                               uint8_t* sense, uint8_t senseLength) override {
        OSALStatus status = m_real.SendSCSICommand(handle, cdb, cdbLength, buffer, length, direction,
                                                   timeoutSeconds, sense, senseLength);
        Change(static_cast<uint8_t*>(buffer), direction == kScsiDirIn ? length : 0, sense, senseLength,
               status);
        return status;
    }
    int SendNVMeCommand(const std::wstring& devicePath, const uint8_t* entry, uint32_t entryDwords,
                        void* buffer, uint32_t dataLength, uint8_t direction, uint32_t timeoutSeconds,
                        uint8_t* completion, uint32_t completionDwords, uint32_t reserved) override {
        int status = m_real.SendNVMeCommand(devicePath, entry, entryDwords, buffer, dataLength, direction,
                                            timeoutSeconds, completion, completionDwords, reserved);
        // The completion entry takes the place of the sense bytes.
        Change(static_cast<uint8_t*>(buffer), dataLength, completion,
               static_cast<uint8_t>(completionDwords * 4 > 255 ? 255 : completionDwords * 4), status);
        return status;
    }
    int CommitNVMeFirmware(const std::wstring& devicePath) override {
        return m_real.CommitNVMeFirmware(devicePath);
    }

private:
    void Change(uint8_t* data, uint64_t length, uint8_t* sense, uint8_t senseLength, int& status) {
        switch (m_script.Byte() % 8) {
            case 1: {  // flip bytes of the answer
                const int count = m_script.Byte() % 8 + 1;
                for (int i = 0; i < count; ++i) {
                    const uint16_t offset = m_script.Word();
                    const uint8_t mask = m_script.Byte();
                    if (data != nullptr && length > 0) data[offset % length] ^= mask;
                }
                break;
            }
            case 2: {  // the answer's first bytes from the input
                const uint16_t count = m_script.Word();
                for (uint64_t i = 0; i < count && data != nullptr && i < length; ++i) data[i] = m_script.Byte();
                break;
            }
            case 3: {  // a check condition with sense bytes from the input
                const uint8_t count = senseLength == 0 ? 0 : m_script.Byte() % (senseLength + 1);
                for (uint8_t i = 0; i < count && sense != nullptr; ++i) sense[i] = m_script.Byte();
                status = kOsalCheckCondition;
                break;
            }
            case 4:  // the transport fails, with any code
                status = m_script.Byte();
                break;
            default:  // the drive's own answer
                break;
        }
    }

    COSALIf& m_real;
    Script& m_script;
};

// One drive of the line.
void AddDrive(DriveFarm& farm, uint8_t kind) {
    switch (kind) {
        case 0: farm.AddVendorSata("Korvane Roaming Disk M10", Flavour::V10, 0x0000); break;
        case 1: farm.AddVendorSata("Korvane Roaming Disk M30", Flavour::V11Hash); break;
        case 2: farm.AddVendorSata("Korvane Roaming Disk M35", Flavour::V11Hash); break;
        case 3: farm.AddTcgNvme("Korvane Roaming Disk M40"); break;
        case 4: farm.AddTcgNvme("Korvane Roaming Disk M40 Sense"); break;
        case 5: farm.AddTcgNvme("Korvane Roaming Disk M50"); break;
        case 6: farm.AddOtherDriverDrive("Korvane Roaming Disk N10"); break;
        default: farm.AddVendorSata("Korvane Roaming Disk M20", Flavour::V11Rsa); break;
    }
}

std::string TelemetryFolder() {
    char pattern[] = "/tmp/rdsk_fuzz_telemetry_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

void AskEverything(CRDSKev& drive, const std::string& folder) {
    static const bool verbose = std::getenv("RDSK_FUZZ_VERBOSE") != nullptr;
    drive.GetProductName();
    drive.GetFirmwareRevision();
    drive.GetBridgeVersion();
    drive.GetSerialNumber();
    drive.GetCapacity();
    drive.GetSAreaVersion();
    drive.GetExtraVersionBytes();
    drive.GetSecurityState();
    drive.GetDefaultName();
    drive.IsDeviceVersionSupported();
    drive.IsRelinkRequired();
    drive.RDSK_UpdateCurrentStatus();
    std::unique_ptr<char[]> name(new char[128]());
    drive.RDSK_GetMasterUserName(name.get());
    if (std::memchr(name.get(), 0, 128) == nullptr) abort();  // always terminated
    drive.GetUserName();
    constexpr uint32_t kVersionSize = 32;
    std::unique_ptr<char[]> version(new char[kVersionSize]());
    drive.RDSK_GetBBFWVersion(version.get(), kVersionSize);
    uint64_t random = 0;
    drive.RDSK_GetCurrRandomNo(&random);
    if (drive.IsTCGModel()) drive.RDSK_InitTCGDevice();
    if (drive.HasFingerPrintSensor()) {
        std::unique_ptr<char[]> cos(new char[512]());
        const bool cosRead = drive.RDSK_FPGetCOSVersion(cos.get());
        if (verbose) std::fprintf(stderr, "sensor version %s: %s\n", cosRead ? "read" : "not read", cos.get());
        uint32_t status = 0;
        drive.RDSK_GetFingerPrintStatus(&status);
        const uint8_t count = drive.GetFingerPrintCount();
        for (uint8_t i = 0; i <= count && i < 16; ++i) drive.GetFingerPrintName(i);
    }
    const std::string telemetry = folder + "/telemetry.bin";
    const bool telemetryRead = drive.RDSK_GetTelemetry(std::wstring(telemetry.begin(), telemetry.end()));
    if (verbose) std::fprintf(stderr, "telemetry %s\n", telemetryRead ? "read" : "not read");
    unlink(telemetry.c_str());
    unlink((folder + "/telemetry_header.bin").c_str());
}

}  // namespace

// The drive layer's log lines are composed and dropped (FuzzLogger.cpp).

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string folder = TelemetryFolder();
    static InstantSleeper sleeper;
    SetSleeper(&sleeper);
    // A farm per kind of drive, kept between runs: making one takes long
    // (the drive's storage, the S-Area, the RSA key). Every few runs it is
    // made afresh, so that state an earlier answer left behind (a session
    // held open, say) does not shut the drive for good. Never destroyed at
    // exit: the registry it entered goes first.
    constexpr unsigned kRunsPerFarm = 32;
    static DriveFarm* farms[8] = {};
    static unsigned runs[8] = {};
    const uint8_t kind = data[0] % 8;
    if (farms[kind] != nullptr && kind != 7 && ++runs[kind] % kRunsPerFarm == 0) {
        delete farms[kind];
        farms[kind] = nullptr;
    }
    if (farms[kind] == nullptr) {
        farms[kind] = new DriveFarm();
        AddDrive(*farms[kind], kind);
    }
    DriveFarm* farm = farms[kind];
    Script script(data + 1, size - 1);
    FuzzedOsal osal(farm->osal, script);
    {
        CDeviceMgmt manager(&osal);
        const uint8_t count = manager.EnumRDSK(CDeviceMgmt::kRecordCount);
        if (count > 1 || count != manager.GetDeviceCount()) abort();
        if (std::getenv("RDSK_FUZZ_VERBOSE") != nullptr && count == 1)
            std::fprintf(stderr, "drive: %s, %s\n", manager.GetDevice(0)->GetProductName().c_str(),
                         manager.GetDevice(0)->GetFirmwareRevision().c_str());
        for (uint16_t i = 0; i < count; ++i) {
            CRDSKev* drive = manager.GetDevice(i);
            if (drive == nullptr) abort();
            AskEverything(*drive, folder);
        }
        // A second scan replaces the list, as a drive arriving does.
        manager.EnumRDSK(CDeviceMgmt::kRecordCount);
    }
    return 0;
}
