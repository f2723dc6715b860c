// Speed of the update service's two heavy steps, run by hand in a Release
// build (see CMakeLists.txt):
//  - UpdateCheckRoundTrip: one update check (T2 over TLS to the local update
//    server on loopback, R2 back, items built, message 10002), in a network
//    namespace of the process's own, as the tests run it;
//  - FirmwarePackageOpen: a drive-firmware package holding a 32 MiB image
//    unpacked, its descriptor and firmware archive decrypted and the archive
//    unpacked, until the drive's firmware file is found. Bytes per second
//    count the image.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/config/ConfigManager.h"
#include "support/crypto/Random.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "tests/common/TempDir.h"
#include "tests/update/common/UpdatePackages.h"
#include "update/UpdateHandler.h"
#include "update/package/FWPackageMgr.h"

namespace {

// Gives the 32 key bytes 0x5A, 0x5B and so on up to 0x79 (0x5A + 31). The package builder takes
// them raw and the reader takes them as Base64, so both sides must get them from here.
std::vector<uint8_t> PackageKey() {
    std::vector<uint8_t> key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5A + i);
    return key;
}

std::wstring Wide(const std::string& path) {
    std::wstring wide;
    ToWidePath(path, wide);
    return wide;
}

// Lets the benchmark thread sleep until a given number of checks has been reported. It keeps a
// running total instead of a flag, so a report that arrives before WaitFor is called is not lost.
class WaitingSink : public UpdateMessageSink {
public:
    void PostMsg(int32_t id, const std::string&) override {
        if (id != UpdateMsgId::kCheckDone) return;
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_done;
        m_cond.notify_all();
    }
    int32_t SendMsg(int32_t, const std::string&) override { return 0; }
    void WaitFor(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The count is tested under the lock before the first sleep and after each wake-up, so an
        // early report or a spurious wake-up does no harm.
        m_cond.wait(lock, [&] { return m_done >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    int m_done = 0;
};

void UpdateCheckRoundTrip(benchmark::State& state) {
    // An empty text means the namespace was entered. This comes before the server and the handler
    // are started, so that both run inside it.
    const std::string& reason = updatetest::EnterPrivateNetwork();
    if (!reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    TempDir data;
    for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
        std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, data.File(name));
    SetUpdatePathProvider(std::make_shared<updatetest::PathsIn>(data.Path()));
    ConfigManager::GetInstance().SetConfigValue(CFG_UPDATE_SERVER, "");
    // The answer offers one program version and one FWUP entry for the drive added below; these
    // are the two items counted after the loop.
    data.Write("answer.json",
               R"({"MSG":"R2","NEWZEM":{"ZEMVER":"1.8.0","NOTICE":"n","URL":"http://127.0.0.1:8080/files/a.zip D"},)"
               R"("SSDLIST":[{"MODELNAME":"M30","FW":"RDFW0100","SN":"SER-A","SSDFUNCLIST":[{"FUNCNAME":"FWUP",)"
               R"("VER":"RDFW0200 D","URL":"http://127.0.0.1:8080/files/f.zip","FWKEY":"K","NOTICE":"x"}]}]})");
    updatetest::UpdateTestServer server;
    if (!server.Start({"--answer-file", data.File("answer.json")})) {
        state.SkipWithError("the update server did not start");
        return;
    }
    // Declared before the handler, which keeps a pointer to it, so the sink is destroyed after the
    // handler.
    WaitingSink sink;
    UpdateHandler handler(&sink);
    int done = 0;
    for (auto _ : state) {
        handler.ResetUpdateCheck();
        handler.AddDevice("Korvane Roaming Disk M30", "RDFW0100", "SER-A", "22010100000001", "owner",
                          std::vector<uint8_t>(8, 1), {'K', '1'}, false, 0, 2);
        // The communicator's worker ends just after it reported the last
        // check; a new one starts once it has.
        int tries = 0;
        while (!handler.StartUpdateCheck() && ++tries < 100000) std::this_thread::yield();
        // Reached only when all 100000 attempts failed: a successful start ends the loop before
        // the increment, leaving tries at 99999 or less.
        if (tries == 100000) {
            state.SkipWithError("the check did not start");
            break;
        }
        // The sink's total is never reset, so the third iteration waits for a total of 3.
        sink.WaitFor(++done);
    }
    if (handler.GetUpdateItems().size() != 2) state.SkipWithError("the answer was not read");
    // The provider refers to the temporary folder, so it is withdrawn before that folder goes out
    // of scope.
    SetUpdatePathProvider(nullptr);
}
// Wall-clock time is measured because much of the round trip is spent waiting for other threads
// and the server, which this thread's CPU time would leave out.
BENCHMARK(UpdateCheckRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirmwarePackageOpen(benchmark::State& state) {
    const size_t imageSize = 32u << 20;
    TempDir work;
    std::vector<uint8_t> image(imageSize);
    // Random bytes hardly compress, so the archives stay about as large as the image and the
    // unpacking handles the full amount of data.
    FillRandomBytes(image.data(), image.size());
    const std::string digest =
        updatetest::BuildPackage("fwup", work.File("package.zip"), image, PackageKey(), "", "K1");
    if (digest.empty()) {
        state.SkipWithError("the package builder failed");
        return;
    }
    const std::string key = Base64Encode(PackageKey());
    for (auto _ : state) {
        // Clearing the previous iteration's output is kept out of the measured time, and each run
        // unpacks into an empty folder.
        state.PauseTiming();
        std::filesystem::remove_all(work.File("open"));
        std::filesystem::create_directories(work.File("open"));
        state.ResumeTiming();
        std::vector<std::wstring> unpacked;
        if (!FWPackageMgr::ExtractZipFiles(Wide(work.File("package.zip")), Wide(work.File("open")), unpacked)) {
            state.SkipWithError("the package did not unpack");
            break;
        }
        const std::wstring descriptor = FWPackageMgr::FindByBaseName(unpacked, "DSRD.enc");
        std::vector<std::wstring> others;
        for (const std::wstring& path : unpacked)
            if (path != descriptor) others.push_back(path);
        Package_DSRD reader("K1", "Korvane Roaming Disk M30", "RDFW0100");
        std::wstring firmware;
        std::string narrowDescriptor;
        ToNarrowPath(descriptor, narrowDescriptor);
        // A true return with an empty path also counts as a failure, since only a found file
        // proves that the whole chain ran.
        if (!reader.FWBinarySearch(firmware, narrowDescriptor, key, others) || firmware.empty()) {
            state.SkipWithError("the firmware file was not found");
            break;
        }
    }
    // Counts 33554432 bytes per iteration, so ten iterations report 335544320. The product is
    // formed in 64 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(imageSize));
}
BENCHMARK(FirmwarePackageOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
