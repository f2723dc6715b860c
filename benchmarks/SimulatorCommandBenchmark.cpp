// Host time of the command layer's drive commands against the simulator
// program, as the application runs them in simulator mode: the page's
// command text goes to the command manager, the worker runs it through the
// drive objects, the security sets and the protocols, the simulator's OS
// layer carries every SCSI command over the fifo channel to the simulator
// program serving the default farm, and the time ends when the result event
// reaches the page's destination. The farms are the benchmarks' own
// (benchmarks/farms/), so a change to the run command's default farm does
// not move these figures.
//  - SimulatorScan/<farm>: one drive-list refresh (command 0) of a farm of
//    one drive, of the four drives of every kind, of six drives, and of four
//    TCG drives;
//  - SimulatorUnlock: the locked drive (m20-hash, vendor v1.1 hashed,
//    SATA bridge) unlocked with its password (command 4: validation,
//    unlock, relink); between iterations, untimed, the simulator re-plugs
//    the drive (it comes back locked) and the list is refreshed;
//  - SimulatorFirmware/<MiB>: an encrypted drive-firmware image of 1, 8 and
//    32 MiB (command 6) written to the one drive of the four-drive farm that
//    takes firmware, m30-rsa
//    (factory state, SATA bridge): the image file is decrypted, cut into
//    pieces and every piece sent through the channel.
// The channel's hand-shake pause is left out (it is paid once per
// connection, not per command). Run by hand in a Release build with the
// tests configured (it uses the simulator fixtures of the tests):
//   cmake --build build-rel --target rdsk_simulator_command_benchmark rdsk_simulator -j3
//   ./build-rel/benchmarks/rdsk_simulator_command_benchmark
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLCommand.h"
#include "command/manager/BLManager.h"
#include "device/osal/SimClient.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "support/config/ConfigManager.h"
#include "support/container/RDSKFileEncryptor.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "tests/common/TempDir.h"
#include "tests/device/sim/SimTestSupport.h"

namespace {

const char* const kLockedDrive = "m20-hash";
const char* const kLockedSerial = "RD2026SIM0002";
const char* const kLockedPassword = "simulated-m20";
const char* const kFirmwareSerial = "RD2026SIM0003";
const uint32_t kMiB = 1048576;
const std::string kFarms = RDSK_BENCHMARK_FARMS;

// A serial as the drive reports it, without its padding.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// A worker that queues an event to a handler wakes the application up: this
// one counts the wake-ups, so a waiting page sleeps until one comes instead
// of spinning beside the work it times.
class WakingApp : public wxAppConsole {
public:
    void WakeUpIdle() override {
        std::lock_guard<std::mutex> lock(s_lock);
        ++s_wakeUps;
        s_signal.notify_all();
    }
    // Sleeps until a wake-up after `seen` (the count is returned in it) or
    // the end; false at the end.
    static bool WaitForWakeUp(uint64_t& seen, std::chrono::steady_clock::time_point end) {
        std::unique_lock<std::mutex> lock(s_lock);
        if (!s_signal.wait_until(lock, end, [&] { return s_wakeUps != seen; })) return false;
        seen = s_wakeUps;
        return true;
    }
    static uint64_t WakeUps() {
        std::lock_guard<std::mutex> lock(s_lock);
        return s_wakeUps;
    }

private:
    static std::mutex s_lock;
    static std::condition_variable s_signal;
    static uint64_t s_wakeUps;
};
std::mutex WakingApp::s_lock;
std::condition_variable WakingApp::s_signal;
uint64_t WakingApp::s_wakeUps = 0;

// The page's side: the results that reached its destination.
class ResultPage : public wxEvtHandler {
public:
    ResultPage() { Bind(RDSKResponseEvent, &ResultPage::OnResponse, this); }

    // Handles queued events until one with this request code arrived; its
    // result, or -1 after the time limit. Sleeps while nothing is queued, so
    // the waiting takes no core from the work it times.
    int WaitFor(int requestCode, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        m_found = false;
        m_wanted = requestCode;
        uint64_t seen = WakingApp::WakeUps();
        // Asked with an empty queue, the toolkit's handler leaves its queue
        // locked: it is asked only when something is queued.
        if (HasQueued()) ProcessPendingEvents();
        while (!m_found && WakingApp::WaitForWakeUp(seen, end)) {
            if (HasQueued()) ProcessPendingEvents();
        }
        return m_found ? m_result : -1;
    }

private:
    bool HasQueued() {
        wxCriticalSectionLocker locker(m_pendingEventsLock);
        return m_pendingEvents != nullptr && !m_pendingEvents->IsEmpty();
    }

    void OnResponse(wxCommandEvent& event) {
        TakeUpdateEventData(event);
        if (event.GetId() != m_wanted) return;
        m_found = true;
        m_result = event.GetInt();
    }

    int m_wanted = 0;
    bool m_found = false;
    int m_result = 0;
};

// The simulator program with one of the benchmarks' farms on a channel of
// its own, and the command manager in simulator mode talking to it.
class SimulatedFarm {
public:
    explicit SimulatedFarm(const std::string& farmFile) {
        channel.config.notifyDelayMs = 0;
        channel.config.openTimeoutMs = 3000;
        channel.config.replyTimeoutMs = 10000;
        program = std::make_unique<SimulatorProcess>(channel, kFarms + "/" + farmFile);
        if (!program->Running()) return;
        ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "1");
        SimClient::DestroySimInstance();
        SimClient::SetSimChannelConfig(channel.config);
        manager = BLManager::GetInstance();
        ready = Refresh();
    }
    ~SimulatedFarm() {
        BLManager::ReleaseInstance();
        page.WaitFor(-1, std::chrono::seconds(0));
        SimClient::DestroySimInstance();
        ConfigManager::GetInstance().SetConfigValue(CFG_SIMULATOR_MODE, "0");
    }

    bool Refresh() {
        return manager->SendCommand(R"({"CommandDetails":{"CommandID":0}})", destination) &&
               page.WaitFor(REQ_RETRIEVE_INFO) == 0;
    }
    // The drive list's index of the drive with this serial, or -1.
    int IndexOf(const std::string& serial) {
        for (uint16_t i = 0; i < manager->GetDevCount(); ++i) {
            RDSKDevInfo info;
            if (manager->GetDevInfo(info, i) && Trimmed(info.serialNumber) == serial)
                return i;
        }
        return -1;
    }

    TempDir home{true};
    TestChannel channel;
    std::unique_ptr<SimulatorProcess> program;
    BLManager* manager = nullptr;
    ResultPage page;
    RDSKEventTarget destination = RDSKEventDestination::Make(&page);
    bool ready = false;
};

void SimulatorScan(benchmark::State& state, const char* farmFile) {
    SimulatedFarm farm(farmFile);
    if (!farm.ready) {
        state.SkipWithError("the simulator did not serve the farm");
        return;
    }
    for (auto _ : state) {
        if (!farm.Refresh()) {
            state.SkipWithError("the refresh failed");
            break;
        }
    }
    state.counters["drives"] = farm.manager->GetDevCount();
}
BENCHMARK_CAPTURE(SimulatorScan, one_drive, "one-drive.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SimulatorScan, four_drives, "four-drives.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SimulatorScan, six_drives, "six-drives.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SimulatorScan, four_tcg_drives, "four-tcg-drives.json")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SimulatorUnlock(benchmark::State& state) {
    SimulatedFarm farm("four-drives.json");
    if (!farm.ready) {
        state.SkipWithError("the simulator did not serve the farm");
        return;
    }
    // The login page's command: the password, no drive number (the current drive).
    const std::string command = std::string("{\n   \"CommandDetails\" : {\n      \"CommandData\" : {\n") +
                                "         \"Password\" : \"" + kLockedPassword +
                                "\",\n         \"timeout\" : 0\n      },\n      \"CommandID\" : 4\n   }\n}\n";
    for (auto _ : state) {
        state.PauseTiming();
        const int index = farm.IndexOf(kLockedSerial);
        const bool locked = index >= 0 && farm.manager->GetDevSecurityState(index) == kSecurityLocked;
        if (!locked || !farm.manager->SetCurOprRDSKIdx(index)) {
            state.SkipWithError("the locked drive is not in the list");
            break;
        }
        state.ResumeTiming();
        if (!farm.manager->SendCommand(command, farm.destination) ||
            farm.page.WaitFor(REQ_UNLOCK) != 0) {
            state.SkipWithError("the unlock failed");
            break;
        }
        state.PauseTiming();
        // Locked again, as after a power loss, and the list read again.
        const bool again = farm.program->Control(std::string("replug ") + kLockedDrive) == "OK\n" &&
                           farm.Refresh();
        state.ResumeTiming();
        if (!again) {
            state.SkipWithError("the drive did not come back locked");
            break;
        }
    }
}
BENCHMARK(SimulatorUnlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void SimulatorFirmware(benchmark::State& state) {
    const uint32_t imageSize = static_cast<uint32_t>(state.range(0)) * kMiB;
    // The channel carries a few hundred kilobytes a second at worst: the
    // limit grows with the image so that large images are measured, not cut.
    const auto limit = std::chrono::seconds(60 + 10 * state.range(0));
    SimulatedFarm farm("four-drives.json");
    if (!farm.ready) {
        state.SkipWithError("the simulator did not serve the farm");
        return;
    }
    const int index = farm.IndexOf(kFirmwareSerial);
    if (index < 0) {
        state.SkipWithError("the factory-state drive is not in the list");
        return;
    }
    std::vector<uint8_t> image(imageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + i / 509);
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x3C + 7 * i);
    const std::string path = farm.home.File("drive-firmware.enc");
    if (!RDSKFileEncryptor().EncryptBufferToFile(ToWideString(path), image.data(), image.size(),
                                                 key.data(), static_cast<uint32_t>(key.size()))) {
        state.SkipWithError("the image file could not be written");
        return;
    }
    const std::string command =
        R"({"CommandDetails":{"CommandID":6,"CommandData":{"DiskNumber":)" + std::to_string(index) +
        R"(,"ButtonIdx":0,"TotalCnt":1,"RemainCnt":1,"Key":")" + Base64Encode(key) +
        R"(","KeyLength":32,"FilePath":")" + path + R"("}}})";
    for (auto _ : state) {
        if (!farm.manager->SendCommand(command, farm.destination) ||
            farm.page.WaitFor(REQ_IMAGE_UPDATE, limit) != 0) {
            state.SkipWithError("the firmware write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * imageSize);
}
BENCHMARK(SimulatorFirmware)
    ->ArgName("MiB")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Results reach a page only while a toolkit application object exists.
    wxApp::SetInstance(new WakingApp);
    wxInitializer toolkit;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
