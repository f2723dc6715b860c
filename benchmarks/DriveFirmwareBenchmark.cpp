// Host time of a 1 MiB drive firmware image through the whole stack: the
// drive object cuts it into pieces, the SATA-bridge or NVMe-bridge protocol
// builds each command, the OS layer carries it through the registry
// stand-in's user client to the emulated drive, which assembles the image
// by offset (and, behind the NVMe bridge, commits it). Bytes per second
// count the image bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "device/drive/CDeviceMgmt.h"
#include "emulator/DriveFarm.h"

namespace {

// The TCG model's status comes from the vendor status page here: the
// measurement is about the firmware road, not the security set.
class StatusPageDrive : public CRDSKev {
protected:
    std::unique_ptr<CRDSKDevBase> MakeSecuritySet(SecuritySetKind kind) override {
        if (kind == SecuritySetKind::Tcg) return CRDSKev::MakeSecuritySet(SecuritySetKind::StatusReader);
        return CRDSKev::MakeSecuritySet(kind);
    }
};

class BenchManager : public CDeviceMgmt {
public:
    using CDeviceMgmt::CDeviceMgmt;

protected:
    std::unique_ptr<CRDSKev> MakeDrive() override { return std::make_unique<StatusPageDrive>(); }
};

void DriveFirmware1MiB(benchmark::State& state) {
    const bool nvme = state.range(0) != 0;
    DriveFarm farm;
    FarmDrive& farmDrive = nvme ? farm.AddTcgNvme("Korvane Roaming Disk M40")
                                : farm.AddVendorSata("Korvane Roaming Disk M30",
                                                     VendorSecurityEngine::Flavour::V11Hash);
    BenchManager manager(&farm.osal);
    if (manager.EnumRDSK(6) != 1) {
        state.SkipWithError("the drive was not enumerated");
        return;
    }
    CRDSKev* drive = manager.GetDevice(0);
    std::vector<uint8_t> image(1048576);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131);
    const uint8_t key[32] = {1};
    const std::wstring path = L"/downloads/drive.fw";
    ImageDecryptCallback decrypt = [&image](std::vector<uint8_t>& out, uint32_t& length,
                                            const uint8_t*, uint32_t, const std::wstring&) {
        out = image;
        length = static_cast<uint32_t>(image.size());
        return true;
    };
    for (auto _ : state) {
        if (!drive->RDSK_ExecuteDeviceFWUpdate(key, 32, &path, nullptr, false, decrypt)) {
            state.SkipWithError("the update failed");
            return;
        }
        state.PauseTiming();
        farmDrive.drive->ClearTrace();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1048576);
    state.SetLabel(nvme ? "NVMe bridge" : "SATA bridge");
}
BENCHMARK(DriveFirmware1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
