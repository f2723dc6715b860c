// The application's start and update road without its window, as a process
// of its own that the restart tests kill and start again. Like the
// application it reads the configuration of the user's data folder, runs the
// command layer with the update handler over the simulator program (its
// channel named by the options) and the update server, and takes the CA files
// from the data folder. It runs one job and writes what it saw, a line per
// item, to standard output:
//
//   rdsk_restart_client [channel options] set <key>=<value>...
//       sets configuration values and saves the file;
//   rdsk_restart_client [channel options] show
//       "config <key>=<value>" for keys 0 to 5, then "record <serial>
//       <firmware>" per firmware update record;
//   rdsk_restart_client [channel options] save-and-hold <key>=<value>
//       sets the value and saves, but stops for good once the new file is
//       written beside the old one, before it replaces it;
//   rdsk_restart_client [channel options] check
//       "drive <serial> <firmware>" per drive, then, after an update check,
//       "offer <serial> <module> <version>" per file offered;
//   rdsk_restart_client [channel options] apply <serial> [<pieces>]
//       checks, then downloads and applies the item of that drive: "result
//       <event> <code>"; with <pieces>, the command carrying the firmware
//       piece after that many stops for good.
//
// Channel options: --server-fifo <path> --client-fifo <path> --semaphore <name>.
// When it stops for good it first writes "$HOME/held". Exit status 0 when the
// job ran, 1 when it failed, 2 on wrong arguments.
#include <signal.h>
#include <unistd.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/install/AppConstants.h"
#include "app/install/AppInstallation.h"
#include "command/logic/CRDSKBL.h"
#include "command/manager/BLManager.h"
#include "device/drive/CDeviceMgmt.h"
#include "device/osal/SimCOSALIf.h"
#include "device/osal/SimClient.h"
#include "platform/diskarb/DiskArbitration.h"
#include "support/config/ConfigManager.h"
#include "support/logging/Logger.h"
#include "support/text/TextConversion.h"
#include "tests/update/common/UpdatePackages.h"

namespace {

[[noreturn]] void HoldForGood(const std::string& what) {
    const char* home = std::getenv("HOME");
    {
        std::ofstream held(std::string(home ? home : ".") + "/held.tmp");
        held << what << "\n";
    }
    std::rename((std::string(home ? home : ".") + "/held.tmp").c_str(),
                (std::string(home ? home : ".") + "/held").c_str());
    for (;;) pause();
}

// The simulator's OS layer, with the command that carries a given firmware
// piece (a transfer to the drive of 16 KiB or more) held for good.
class HoldingLayer : public COSALIf {
public:
    HoldingLayer(COSALIf& inner, int holdAfterPieces) : m_inner(inner), m_holdAfter(holdAfterPieces) {}

    bool GetDeviceRecord(int index, DeviceRecord& out) override { return m_inner.GetDeviceRecord(index, out); }
    int ScanDevice(DeviceRecord* records, int maxRecords) override {
        return m_inner.ScanDevice(records, maxRecords);
    }
    OSALStatus SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength, void* buffer,
                               uint64_t length, uint8_t direction, uint32_t timeoutSeconds, uint8_t* sense,
                               uint8_t senseLength) override {
        if (m_holdAfter >= 0 && direction == 2 && length >= 16384 && m_pieces++ == m_holdAfter)
            HoldForGood("firmware piece " + std::to_string(m_holdAfter));
        return m_inner.SendSCSICommand(handle, cdb, cdbLength, buffer, length, direction, timeoutSeconds, sense,
                                       senseLength);
    }
    int SendNVMeCommand(const std::wstring& devicePath, const uint8_t* entry, uint32_t entryDwords, void* buffer,
                        uint32_t dataLength, uint8_t direction, uint32_t timeoutSeconds, uint8_t* completion,
                        uint32_t completionDwords, uint32_t reserved) override {
        return m_inner.SendNVMeCommand(devicePath, entry, entryDwords, buffer, dataLength, direction,
                                       timeoutSeconds, completion, completionDwords, reserved);
    }
    int CommitNVMeFirmware(const std::wstring& devicePath) override {
        return m_inner.CommitNVMeFirmware(devicePath);
    }

private:
    COSALIf& m_inner;
    const int m_holdAfter;
    std::atomic<int> m_pieces{0};
};

// Receives the command layer's events on the main thread.
class Page : public wxEvtHandler {
public:
    struct Received {
        int id;
        int32_t dataValue;
    };
    Page() { Bind(RDSKResponseEvent, &Page::OnResponse, this); }

    // Waits for the first event with this id (any id when -1); false after
    // five minutes.
    bool Await(int id, Received& found) {
        for (int i = 0; i < 30000; ++i) {
            while (HasQueued()) ProcessPendingEvents();
            for (size_t k = m_seen; k < m_received.size(); ++k) {
                if (id != -1 && m_received[k].id != id) continue;
                found = m_received[k];
                m_seen = k + 1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    bool HasQueued() {
        wxCriticalSectionLocker locker(m_pendingEventsLock);
        return m_pendingEvents != nullptr && !m_pendingEvents->IsEmpty();
    }
    void OnResponse(wxCommandEvent& event) {
        std::unique_ptr<UpdateEventData> data = TakeUpdateEventData(event);
        m_received.push_back({event.GetId(), data ? data->value : 0});
    }
    std::vector<Received> m_received;
    size_t m_seen = 0;
};

bool ParseSetting(const std::string& text, ConfigKey& key, std::string& value) {
    if (text.size() < 2 || text[0] < '0' || text[0] > '5' || text[1] != '=') return false;
    key = static_cast<ConfigKey>(text[0] - '0');
    value = text.substr(2);
    return true;
}

std::string DataFolder() {
    std::string folder;
    ToNarrowPath(AppInstallation().GetUserDataPath(), folder);
    return folder;
}

// The command layer over the simulator, enumerated, with the update handler.
class Road {
public:
    Road(const SimChannelConfig& channel, int holdAfterPieces) {
        SetUpdatePathProvider(std::make_shared<updatetest::PathsIn>(DataFolder()));
        SimClient::SetSimChannelConfig(channel);
        SimClient* client = SimClient::GetSimInstance();
        if (client == nullptr || !client->ConnectSimulator() || client->GetSimOSALIf() == nullptr) return;
        m_layer = std::make_unique<HoldingLayer>(*client->GetSimOSALIf(), holdAfterPieces);
        // The simulated drives have no volumes on this machine.
        for (int i = 0; i < 16; ++i)
            DiskArbitration::Instance().AddDisk("disk" + std::to_string(4 + i), "usb-" + std::to_string(i));
        BLManager::SetLogicFactoryForTesting(
            [this] { return std::make_unique<CRDSKBL>(std::make_unique<CDeviceMgmt>(m_layer.get())); });
        BLManager::SetUpdateSideFactory(MakeUpdateHandlerSide);
        m_manager = BLManager::GetInstance();
        m_manager->RegisterEventWindow(m_destination);
        Page::Received first{};
        m_ready = m_manager->SendCommand(R"({"CommandDetails":{"CommandID":0}})", m_destination) &&
                  m_page.Await(-1, first);
    }
    ~Road() {
        if (m_manager != nullptr) BLManager::ReleaseInstance();
        BLManager::SetLogicFactoryForTesting(nullptr);
        BLManager::SetUpdateSideFactory(nullptr);
        SetUpdatePathProvider(nullptr);
    }
    bool Ready() const { return m_ready; }

    void PrintDrives() {
        RDSKDevInfo info;
        for (int32_t index = 0; m_manager->GetDevInfo(info, index); ++index)
            std::cout << "drive " << info.serialNumber << " " << info.firmwareRevision << std::endl;
    }

    bool Check() {
        Page::Received done{};
        if (!m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50001}})", m_destination) ||
            !m_page.Await(EVT_UPDATE_CHECK_DONE, done) || done.dataValue != UPDATE_CODE_CHECK_DONE)
            return false;
        m_manager->CheckModifyedDevice();
        for (const UpdateItem& item : m_manager->GetUpdateItems())
            for (const UpdateFileEntry& file : item.files)
                std::cout << "offer " << item.serial << " " << file.module << " " << file.version << std::endl;
        return true;
    }

    bool Apply(const std::string& serial) {
        for (const UpdateItem& item : m_manager->GetUpdateItems()) {
            if (item.serial != serial) continue;
            if (!m_manager->SendCommand(R"({"CommandDetails":{"CommandID":50002,"CommandData":{"ButtonIdx":)" +
                                            std::to_string(item.buttonIndex) + "}}}",
                                        m_destination))
                return false;
            Page::Received result{};
            // The download ends first; a failed one is the end of the road.
            if (!m_page.Await(EVT_DOWNLOAD_DONE, result)) return false;
            if (result.dataValue == UPDATE_CODE_DOWNLOAD_DONE && !m_page.Await(EVT_FW_UPDATE_DONE, result))
                return false;
            std::cout << "result " << result.id << " " << result.dataValue << std::endl;
            return result.id == EVT_FW_UPDATE_DONE && result.dataValue == UPDATE_CODE_FW_UPDATE_DONE;
        }
        std::cout << "no offer for " << serial << std::endl;
        return false;
    }

private:
    std::unique_ptr<HoldingLayer> m_layer;
    BLManager* m_manager = nullptr;
    Page m_page;
    RDSKEventTarget m_destination = RDSKEventDestination::Make(&m_page);
    bool m_ready = false;
};

int Usage() {
    std::cerr << "usage: rdsk_restart_client [--server-fifo P] [--client-fifo P] [--semaphore N]\n"
                 "       set K=V... | show | save-and-hold K=V | check | apply SERIAL [PIECES]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SimChannelConfig channel;
    std::vector<std::string> job;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--server-fifo" || option == "--client-fifo" || option == "--semaphore") {
            if (i + 1 >= argc) return Usage();
            const std::string value = argv[++i];
            if (option == "--server-fifo") channel.serverToClientFifo = value;
            if (option == "--client-fifo") channel.clientToServerFifo = value;
            if (option == "--semaphore") channel.semaphoreName = value;
        } else {
            job.push_back(option);
        }
    }
    if (job.empty()) return Usage();
    wxInitializer toolkit;

    // The configuration, as the application reads it at start.
    const std::string base = DataFolder() + "/" + AppConstants::kBaseName;
    ConfigManager& config = ConfigManager::GetInstance();
    config.LoadConfig(base);
    // The application's log file, every level.
    std::wstring wideBase;
    if (std::getenv("RDSK_RESTART_LOG") && ToWidePath(base, wideBase)) InitLogger(wideBase, 0);

    const std::string& verb = job[0];
    if (verb == "set" || verb == "save-and-hold") {
        if (job.size() < 2 || (verb == "save-and-hold" && job.size() != 2)) return Usage();
        for (size_t i = 1; i < job.size(); ++i) {
            ConfigKey key;
            std::string value;
            if (!ParseSetting(job[i], key, value)) return Usage();
            config.SetConfigValue(key, value);
        }
        if (verb == "save-and-hold")
            config.SetBeforeRenameHookForTesting([](const std::string& written) -> bool {
                HoldForGood("configuration written to " + written);
            });
        return config.SaveConfig() ? 0 : 1;
    }
    if (verb == "show") {
        for (int key = 0; key <= 5; ++key)
            std::cout << "config " << key << "=" << config.GetConfigValue(static_cast<ConfigKey>(key)) << std::endl;
        for (const UpdateRecord& record : config.GetUpdateRecords())
            std::cout << "record " << record.serial << " " << record.firmwareVersion << std::endl;
        return 0;
    }
    if (verb == "check" && job.size() == 1) {
        Road road(channel, -1);
        if (!road.Ready()) return 1;
        road.PrintDrives();
        return road.Check() ? 0 : 1;
    }
    if (verb == "apply" && (job.size() == 2 || job.size() == 3)) {
        Road road(channel, job.size() == 3 ? std::atoi(job[2].c_str()) : -1);
        if (!road.Ready()) return 1;
        road.PrintDrives();
        if (!road.Check()) return 1;
        return road.Apply(job[1]) ? 0 : 1;
    }
    return Usage();
}
