#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "monitor/DevMonitorSeams.h"
#include "monitor/WakeDetector.h"

// Decides what the agent does when the maker's drives arrive and leave:
// bring the running application forward and tell it, or ask for the
// application to be started when a drive shows its S-Area. Single-threaded:
// every call comes from the agent's run loop.
class RDSKDevMonitorNotificationController {
public:
    static constexpr uint64_t kLaunchIntervalMs = 2000;
    static constexpr uint64_t kM35MaxSAreaBytes = 134217728;

    // The launch request is queued through `post` (the run loop), never
    // taken from outside the process.
    RDSKDevMonitorNotificationController(IMediaInfo& media, IMainApp& app,
                                         std::function<void(std::function<void()>)> post);

    void registerDevNotification(std::function<void()> callback);

    void OnDevicePublished(const std::vector<UsbDeviceEvent>& devices);
    void OnDeviceTerminated(const std::vector<UsbDeviceEvent>& devices);
    void launchRDKSMainApplication();
    // Called on every turn of the run loop with both clocks (milliseconds);
    // each resume from suspend is told to the application while it runs.
    // The first call only takes the baseline.
    void CheckSystemWake(int64_t boottimeMs, int64_t monotonicMs);

    // Watched by the agent at all (the maker's drives and the ROM-mode bridge).
    static bool IsWatched(uint16_t vendorId, uint16_t productId);
    // Acted on; *m35 tells the M35 pair apart.
    static bool IsSAreaProductId(const UsbDeviceEvent& device, bool* m35);

private:
    bool IsActedOn(const UsbDeviceEvent& device, bool* m35) const;

    IMediaInfo& m_media;
    IMainApp& m_app;
    std::function<void(std::function<void()>)> m_post;
    std::function<void()> m_callbackFunc;
    bool m_launchedOnce = false;
    uint64_t m_dateSinceLastNotification = 0;
    WakeDetector m_wake;
};
