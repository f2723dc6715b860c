/*
 * Decides what the arrival or departure of USB drives means for the application. Each batch is
 * filtered by product identifier; if a drive of interest is in it, a running application is
 * activated and told. If none is running, an arrival can start it, but only when a medium looks
 * like an S-Area, and the start goes through m_post and a minimum interval. The start itself is
 * the callback given to registerDevNotification, which has to be set before a launch can happen.
 */
#include "monitor/RDSKDevMonitorNotificationController.h"

#include <cstdio>

#include "settings/BuildSettings.h"
#include "support/clock/Sleeper.h"

namespace {

const uint16_t kRomModeVendor = 0x174C;
const uint16_t kRomModeProduct = 0x2362;
// The drive families that can present an S-Area are the six NVMe-bridge
// identifiers; the last two identifiers are the M35 pair.
const int kFirstSAreaIndex = 7;
const int kFirstM35Index = 13;

void Info(const char* text) { std::fprintf(stderr, "[INFO] %s\n", text); }

}  // namespace

RDSKDevMonitorNotificationController::RDSKDevMonitorNotificationController(
    IMediaInfo& media, IMainApp& app, std::function<void(std::function<void()>)> post)
    : m_media(media), m_app(app), m_post(std::move(post)) {}

void RDSKDevMonitorNotificationController::registerDevNotification(std::function<void()> callback) {
    m_callbackFunc = std::move(callback);
}

// Wider than IsSAreaProductId: it also accepts the ROM-mode pair and the table entries below index
// 7.
bool RDSKDevMonitorNotificationController::IsWatched(uint16_t vendorId, uint16_t productId) {
    if (vendorId == kRomModeVendor && productId == kRomModeProduct) return true;
    if (vendorId != BuildSettings::kUsbVendorId) return false;
    for (uint32_t id : BuildSettings::kProductIdTable) {
        if (id == productId) return true;
    }
    return false;
}

bool RDSKDevMonitorNotificationController::IsSAreaProductId(const UsbDeviceEvent& device, bool* m35) {
    *m35 = false;
    if (device.vendorId != BuildSettings::kUsbVendorId) return false;
    // The table must hold at least 15 entries. Indexes 7 to 12 give *m35 = false, 13 and 14 give
    // true.
    for (int i = kFirstSAreaIndex; i < 15; ++i) {
        if (BuildSettings::kProductIdTable[i] != device.productId) continue;
        *m35 = i >= kFirstM35Index;
        return true;
    }
    return false;
}

bool RDSKDevMonitorNotificationController::IsActedOn(const UsbDeviceEvent& device, bool* m35) const {
    return IsSAreaProductId(device, m35);
}

void RDSKDevMonitorNotificationController::OnDevicePublished(const std::vector<UsbDeviceEvent>& devices) {
    bool actedOn = false;
    bool launchWanted = false;
    for (const UsbDeviceEvent& device : devices) {
        bool m35 = false;
        if (!IsActedOn(device, &m35)) continue;
        actedOn = true;
        uint64_t size = 0;
        // Starts as true so that a drive whose medium was not queried is not taken for a read-only
        // one.
        bool writable = true;
        if (device.emulated) {
            size = device.mediaSize;
            writable = !device.readOnly;
        } else {
            std::string blockName;
            size = m_media.GetMediaSize(device, &blockName);
            // Must follow GetMediaSize, which fills blockName. M35 drives are judged by size
            // alone, so they skip this query.
            if (!m35 && size != 0) writable = m_media.IsMediaWritable(blockName);
        }
        if (!m35) {
            // An M30 medium counts when it is present and read-only; an M35 medium counts when its
            // size lies between 1 and kM35MaxSAreaBytes, both included.
            if (size != 0 && !writable) {
                Info("RDSK M30 Vant-series S-Area is detected");
                launchWanted = true;
            }
        } else if (size >= 1 && size <= kM35MaxSAreaBytes) {
            Info("RDSK M35 S-Area is detected");
            launchWanted = true;
        }
    }
    if (!actedOn) return;
    if (m_app.IsMainAppRunning()) {
        m_app.Activate();
        m_app.PostConnected();
    } else if (launchWanted && m_post) {
        // The lambda holds a bare this, so the controller must outlive the posted call. A batch
        // posts at most one launch, however many drives match.
        m_post([this] { launchRDKSMainApplication(); });
    }
}

void RDSKDevMonitorNotificationController::OnDeviceTerminated(const std::vector<UsbDeviceEvent>& devices) {
    bool actedOn = false;
    for (const UsbDeviceEvent& device : devices) {
        bool m35 = false;
        if (IsActedOn(device, &m35)) actedOn = true;
    }
    if (actedOn && m_app.IsMainAppRunning()) {
        m_app.Activate();
        m_app.PostRemoved();
    }
}

void RDSKDevMonitorNotificationController::launchRDKSMainApplication() {
    const uint64_t now = NowMs();
    // The first launch is not held back. Later ones are dropped, not delayed, up to and including
    // kLaunchIntervalMs after the last.
    if (m_launchedOnce && now - m_dateSinceLastNotification <= kLaunchIntervalMs) return;
    // Without a callback the time is not recorded, so a launch attempted before registration does
    // not block the next one.
    if (m_callbackFunc) {
        m_callbackFunc();
        m_launchedOnce = true;
        m_dateSinceLastNotification = now;
    }
}

void RDSKDevMonitorNotificationController::CheckSystemWake(int64_t boottimeMs,
                                                           int64_t monotonicMs) {
    // Check runs first on each call, so m_wake sees both clocks even while the application is not
    // running.
    if (m_wake.Check(boottimeMs, monotonicMs) && m_app.IsMainAppRunning()) m_app.PostSystemWake();
}
