// Host time of one TCG unlock of a locked drive behind the USB-NVMe bridge,
// end to end through the OS layer and the drive emulator, and the exchanges
// it takes (printed once before the timing). A program to run by hand in a
// Release build without sanitizers, like the crypto benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "device/model/RDSKModelHolder.h"
#include "device/protocol/CSNTProtocol.h"
#include "emulator/EmulatorFixture.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"
#include "security/tcg/CRDSKDevVerTCG.h"

namespace {

// A drive set up, protected with a password, reconnected (locked), and a
// security set that has read its status, as after a drive scan.
struct LockedDrive {
    LockedDrive() : drive(rig.Drive(0)), protocol(&rig.osal) {
        drive.AddPersonality<SntBridgePersonality>();
        drive.SetSecurityProtocolTarget(0x01, &engine);
        model.CreateModel("Roaming Disk M40", 1);
        auto first = std::make_unique<CRDSKDevVerTCG>(&protocol, drive.Handle());
        first->RDSK_InitTCGDevice();
        first->RDSK_SetUserPassword("benchmark password");
        engine.PowerCycle();
        set = std::make_unique<CRDSKDevVerTCG>(&protocol, drive.Handle());
        DeviceStatusBlock status{};
        set->RDSK_GetCurrentStatus(&status, &model);
        engine.ClearTrace();
    }

    EmulatorFixture rig{0, 1};
    EmulatedDrive& drive;
    TcgOpalEngine engine;
    CSNTProtocol protocol;
    RDSKModelHolder model;
    std::unique_ptr<CRDSKDevVerTCG> set;
};

void BM_TcgUnlock(benchmark::State& state) {
    LockedDrive locked;
    bool reported = false;
    for (auto _ : state) {
        const bool ok = locked.set->RDSK_UnlockUserPassword("benchmark password");
        if (!ok) state.SkipWithError("unlock failed");
        if (!reported) {
            size_t sends = 0, receives = 0;
            for (const auto& entry : locked.engine.Trace()) (entry.send ? sends : receives)++;
            std::printf("one unlock: %zu sessions-and-methods [", locked.engine.CallNames().size());
            for (const auto& name : locked.engine.CallNames()) std::printf(" %s;", name.c_str());
            std::printf(" ], %zu IF-SEND, %zu IF-RECV\n", sends, receives);
            reported = true;
        }
        state.PauseTiming();
        locked.engine.PowerCycle();  // locked again; the set's lock bits still say locked
        locked.engine.ClearTrace();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TcgUnlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
