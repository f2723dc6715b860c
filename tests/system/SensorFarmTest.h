#pragma once

// The fixture of the fingerprint, update and unplug scenarios: the harness
// with the farm farms/sensor-update.json, a TCG Opal drive behind the NVMe
// bridge with a fingerprint sensor and its password set ("Sensor",
// m40-sensor), a TCG drive without a password ("Open", m40-open) and a
// vendor v1.0 drive without a password behind the SATA bridge ("Plain",
// m10-v10), and the steps these scenarios share.

#include <wx/utils.h>

#include <string>
#include <vector>

#include "gui/toolkit/RDSKListCtrl.h"
#include "gui/toolkit/RDSKPanel.h"
#include "gui/window/RDSKLeftPanel.h"
#include "tests/system/SystemHarness.h"

namespace systemtest {

// What the farm file says of one of its drives.
struct SensorFarmDrive {
    const char* simulatorName;  // as the simulator's control socket names it
    const char* rowName;        // as the drive list shows it
    const char* serial;
    const char* firmware;
};
inline constexpr SensorFarmDrive kSensorDrive{"m40-sensor", "Sensor", "RD2026SYS0041", "RDFW0400"};
inline constexpr SensorFarmDrive kOpenDrive{"m40-open", "Open", "RD2026SYS0042", "RDFW0410"};
inline constexpr SensorFarmDrive kPlainDrive{"m10-v10", "Plain", "RD2026SYS0010", "RDFW0100"};
inline constexpr char kSensorPassword[] = "sensor-m40";

class SensorFarmTest : public SystemTest {
protected:
    static std::string SensorFarm() {
        const std::string file = __FILE__;
        return file.substr(0, file.rfind('/')) + "/farms/sensor-update.json";
    }

    // Simulator, agent and application; waits for the farm's three drives.
    void StartWithSensorFarm() {
        ASSERT_NO_FATAL_FAILURE(StartSimulator(SensorFarm()));
        ASSERT_NO_FATAL_FAILURE(StartAgent());
        ASSERT_NO_FATAL_FAILURE(StartApplication());
        ASSERT_TRUE(WaitForDriveList(3)) << "the three drives of the farm were not listed";
    }

    // Waits until the window takes input as a user sees it: no loading
    // overlay, no busy cursor, and no page switch just made (the frame drops
    // a switch request for a moment after each switch).
    bool WaitUntilReady() {
        return WaitFor([this] {
            return Frame() != nullptr && !Frame()->IsLoadingShown() && !Frame()->IsPageTimerRunning() &&
                   !wxIsBusy();
        });
    }

    // Clicks the window once the window is ready for it.
    void ClickWhenReady(wxWindow* window) {
        ASSERT_TRUE(WaitUntilReady()) << "the window does not become ready for input";
        ASSERT_NO_FATAL_FAILURE(Click(window));
    }

    // What the window shows, for failure messages.
    std::string WindowState() const {
        if (Frame() == nullptr) return "no window";
        RDSKPanel* page = Frame()->GetCurrentPanel();
        std::string state = "page " + (page != nullptr ? std::to_string(page->GetId()) : std::string("none"));
        if (page != nullptr && page == Frame()->GetInfoPanel()) state += " (information page)";
        state += Frame()->IsLoadingShown() ? ", loading overlay" : "";
        state += Frame()->IsMessageDialogShown() ? ", message dialog" : "";
        state += Frame()->IsPageTimerRunning() ? ", page timer" : "";
        state += ", current drive \"" + Column()->GetCurrentSerial() + "\", rows";
        for (const std::string& name : RowNames()) state += " \"" + name + "\"";
        return state;
    }

    // The names of the drive list's rows, in order.
    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (RDSKDeviceButton* row : Rows()) names.push_back(row->GetDeviceName().utf8_string());
        return names;
    }

    // The drive list holds exactly these rows and nothing covers the window.
    bool WaitForRows(const std::vector<std::string>& names) {
        return WaitFor([&] { return !Frame()->IsLoadingShown() && RowNames() == names; });
    }

    // One command to the simulator's control socket; true when it answered OK.
    bool Send(const std::string& command) {
        int status = -1;
        const std::string reply = SimulatorSend(command, &status);
        EXPECT_EQ(status, 0) << command << ": " << reply;
        return status == 0;
    }

    // Opens the drive's page from its row of the drive list.
    void OpenDrive(const SensorFarmDrive& drive) {
        RDSKDeviceButton* row = RowNamed(drive.rowName);
        ASSERT_NE(row, nullptr) << "no row " << drive.rowName;
        ASSERT_NO_FATAL_FAILURE(ClickWhenReady(row));
        ASSERT_TRUE(WaitFor([&] { return Column()->GetCurrentSerial() == drive.serial; }))
            << "the click did not make " << drive.rowName << " the current drive";
        ASSERT_TRUE(WaitForPage(PAGE_CODE_MAIN)) << "no drive page for " << drive.rowName;
        RDSKDeviceButton* shown = RowNamed(drive.rowName);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->IsHighlighted());
    }
};

}  // namespace systemtest
