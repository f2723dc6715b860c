// The background agent: watches the maker's drives come and go, tells the
// running application, and starts it when a drive shows its S-Area.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/AppSpawner.h"
#include "monitor/RDSKDevMonitorNotificationController.h"
#include "monitor/SingleInstance.h"
#include "monitor/UsbDeviceSource.h"
#include "platform/notify/NotificationBus.h"
#include "platform/paths/StandardFolders.h"
#include "settings/ProductIdentity.h"
#include "support/signature/VerifySignature.h"
#include "support/text/TextConversion.h"

namespace {

// The wait for a stop signal also paces the loop, so devices and clocks are looked at about twice
// a second.
const int kPollIntervalMs = 500;

// Reaches the application through its socket: it counts as running while something listens there,
// and each notice is one message sent without keeping a connection in this class.
class BusMainApp : public IMainApp {
public:
    explicit BusMainApp(std::string socket) : m_socket(std::move(socket)) {}
    bool IsMainAppRunning() override { return BusIsListening(m_socket); }
    void Activate() override { BusSend(m_socket, BusMessage::Activate); }
    void PostConnected() override { BusSend(m_socket, BusMessage::Connected); }
    void PostRemoved() override { BusSend(m_socket, BusMessage::Removed); }
    void PostSystemWake() override { BusSend(m_socket, BusMessage::SystemWake); }

private:
    std::string m_socket;
};

int64_t ClockMs(clockid_t id) {
    // Whole seconds and the nanosecond rest are joined: 2 s and 500000000 ns give 2500.
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string MainAppPath() {
    return UserApplicationSupportFolder() + "/" + ProductIdentity::kDataFolderName + "/" +
           ProductIdentity::kBundleName + "/Contents/MacOS/" + ProductIdentity::kBaseName;
}

std::string SimulatorFeedPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder that is unset, empty or relative is passed over; the fallback carries the
    // effective user id, so each user gets a separate path.
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/rdsk_simulator/events";
    return "/tmp/rdsk_simulator-" + std::to_string(geteuid()) + "/events";
}

// Paths are UTF-8 bytes. A launch agent may get no language setting at all,
// and in the C locale a path with any other character would not convert.
void UseUtf8Texts() {
    std::setlocale(LC_ALL, "");
    // Only the character type category is replaced; the other categories keep what the environment
    // chose.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// The spawner's check before a launch. A path that cannot be converted counts as rejected, since
// it could not be handed to the signature check.
bool SignatureAccepted(const std::string& path) {
    std::wstring widePath;
    if (!ToWidePath(path, widePath)) {
        std::fprintf(stderr, "[ERROR] The application's path is not valid UTF-8\n");
        return false;
    }
    return VerifySignatureFromExecuteFile(widePath) == SIGNATURE_ACCEPTED;
}

}  // namespace

int main() {
    // Must precede the path conversions below, which depend on the locale.
    UseUtf8Texts();
    std::string error;
    const std::string runtime = BusRuntimeFolder(&error);
    if (runtime.empty()) {
        std::fprintf(stderr, "[ERROR] %s\n", error.c_str());
        return -1;
    }
    // Stays in scope until main returns, so the lock spans the whole run; a second agent using the
    // same runtime folder does not acquire it and exits.
    SingleInstance instance(runtime + "/KorvaneRoamingDiskMon_1.0.lock");
    if (!instance.Acquired()) return -1;

    // SIGTERM and SIGINT end the loop cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Without the block the signals would take their default action and kill the process instead
    // of becoming readable on the descriptor.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stopFd < 0) return -1;

    // Declared before the controller, whose callback refers to this list; the list, the media
    // source and the application link are thus destroyed after it.
    std::vector<std::function<void()>> queued;
    SysfsMediaInfo media;
    BusMainApp app(BusApplicationSocket(runtime));
    AppSpawner spawner(SignatureAccepted);
    RDSKDevMonitorNotificationController controller(
        media, app, [&queued](std::function<void()> call) { queued.push_back(std::move(call)); });
    controller.registerDevNotification([&spawner] {
        if (spawner.Launch(MainAppPath()) > 0) {
            std::fprintf(stderr, "[INFO] ExecuteRDSKApplication\n");
        }
    });

    std::vector<std::unique_ptr<IUsbDeviceSource>> sources;
    sources.push_back(std::make_unique<SysfsUsbSource>());
    sources.push_back(std::make_unique<SimEventFeedSource>(SimulatorFeedPath()));
    for (auto& source : sources) source->Start();

    // The boot clock goes on counting during suspend and the monotonic clock does not, so a
    // growing gap between the two shows that the system slept. This call hands over a pair of
    // readings before the first wait.
    controller.CheckSystemWake(ClockMs(CLOCK_BOOTTIME), ClockMs(CLOCK_MONOTONIC));
    while (true) {
        pollfd stop{stopFd, POLLIN, 0};
        // A timeout (0) or an interrupted wait (-1) runs a normal round; only a pending stop
        // signal ends the loop.
        if (poll(&stop, 1, kPollIntervalMs) > 0) break;
        for (auto& source : sources) {
            std::vector<UsbDeviceEvent> arrived, removed;
            source->Poll(&arrived, &removed);
            // Removals are reported first, so a drive that left and came back between two polls is
            // last reported as present.
            if (!removed.empty()) controller.OnDeviceTerminated(removed);
            if (!arrived.empty()) controller.OnDevicePublished(arrived);
        }
        controller.CheckSystemWake(ClockMs(CLOCK_BOOTTIME), ClockMs(CLOCK_MONOTONIC));
        std::vector<std::function<void()>> calls;
        // The calls run from a separate list: one that queues another would otherwise grow the
        // vector being walked. Such a new call waits for the next round.
        calls.swap(queued);
        for (auto& call : calls) call();
        spawner.ReapChildren();
    }
    close(stopFd);
    return 0;
}
