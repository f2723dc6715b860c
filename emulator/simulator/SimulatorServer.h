#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "device/osal/COSALMac.h"
#include "device/osal/IOSALPipeApi.h"
#include "device/osal/MacOSALPipeApi.h"
#include "device/osal/SimChannelConfig.h"
#include "emulator/DriveEmulator.h"
#include "emulator/FingerprintSensor.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"
#include "emulator/TcgOpalEngine.h"
#include "emulator/TcgSAreaStore.h"
#include "emulator/VendorSecurityEngine.h"
#include "emulator/simulator/SimFarm.h"

// Where the simulator meets its users: the channel to the application, the
// control socket and the event feed. Defaults: the agreed fifos and
// semaphore, and a per-user folder for the other two.
struct SimulatorPaths {
    SimChannelConfig channel;
    std::string controlSocket;
    std::string eventFeed;
    // After an unlock a drive re-attaches at once when the host relinks it,
    // else after this pause.
    uint32_t reattachDelayMs = 1500;

    // The per-user folder: $XDG_RUNTIME_DIR/rdsk_simulator, else /tmp/rdsk_simulator-<uid>.
    static std::string DefaultFolder();
};

// The simulator program: serves a farm of emulated drives over the server
// side of the pipe channel, takes plug/unplug/replug/list/firmware/fingerprints
// commands on its control socket, and writes every arrival and removal to its
// event feed. One thread serves everything; a second one only waits for the clients'
// hand-shake signal.
class SimulatorServer {
public:
    // The most data one SCSI command may carry. The largest a drive command
    // sends is a bridge-board firmware image, whole; the drive firmware goes
    // in 32 KiB chunks and the S-Area in 32 KiB and 64 KiB pieces.
    static constexpr uint64_t kMaxCommandDataBytes = 1024ull * 1024;

    SimulatorServer(SimFarm farm, SimulatorPaths paths, std::ostream& log);
    ~SimulatorServer();
    SimulatorServer(const SimulatorServer&) = delete;
    SimulatorServer& operator=(const SimulatorServer&) = delete;

    // Builds the drives and creates the fifos, the control socket and the
    // event feed; false with a message.
    bool Start(std::string& error);
    // Serves until 'stopFd' becomes readable.
    void Run(int stopFd);
    // Removes what Start created. Run by the destructor too.
    void Stop();

    // One control command line; the reply lines, the last "OK" or "ERROR <why>".
    std::string Control(const std::string& line);

private:
    struct ServedDrive {
        SimFarmDrive entry;
        EmulatedDrive* drive = nullptr;  // owned by the emulator
        std::unique_ptr<VendorSecurityEngine> vendor;
        std::unique_ptr<TcgOpalEngine> tcg;
        std::unique_ptr<TcgSAreaStore> tcgSArea;
        std::unique_ptr<FingerprintSensor> sensor;
        SatBridgePersonality* sat = nullptr;  // owned by the drive
        SntBridgePersonality* snt = nullptr;  // owned by the drive
        bool plugged = false;
        bool tcgUnlockSeen = false;
        uint64_t reattachAt = 0;  // monotonic ms; 0: nothing pending
    };

    // "<name> firmware=<revision> downloaded=<bytes> commits=<count>
    // committed=<SHA-256 of the image the last commit took | none>" and a newline.
    static std::string FirmwareState(const ServedDrive& served);

    bool BuildDrives(std::string& error);
    // Brings a TCG drive into the farm's state the way the application's own
    // first set-up does; false when the drive refused it.
    bool SetUpTcgDrive(ServedDrive& served);
    bool OpenControlSocket(std::string& error);
    bool OpenEventFeed(std::string& error);

    // The channel.
    void ServeRequest();
    bool Reply(const Json::Value& respDetails);
    bool SendText(const std::string& text);
    // One message within the channel's reply time-out and extraMs.
    bool ReceiveText(std::string& text, uint64_t capacity, uint32_t extraMs = 0);
    void ServeScsiCommand(const Json::Value& data);
    Json::Value DeviceInfo(int index);
    Json::Value DiskSpace(uint64_t handle);
    void ResetChannel();

    // Drives coming and going.
    ServedDrive* FindByName(const std::string& name);
    ServedDrive* FindByHandle(uint64_t handle);
    void Plug(ServedDrive& drive, bool powerCycle);
    void Unplug(ServedDrive& drive);
    void Reattach(ServedDrive& drive);
    bool IsLocked(const ServedDrive& drive) const;
    void AfterCommand(ServedDrive& drive, const std::vector<uint8_t>& cdb, int status,
                      bool wasLocked);
    void RunDueReattaches();
    void WriteEvent(const ServedDrive& drive, const char* event);

    // The control socket.
    void AcceptControlClient();
    bool ServeControlClient(int fd, std::string& pending);

    void Log(const std::string& text);

    SimFarm m_farm;
    SimulatorPaths m_paths;
    std::ostream& m_log;
    std::mutex m_logMutex;  // the hand-shake thread logs too
    MacOSALPipeApi m_api;
    std::unique_ptr<DriveEmulator> m_emulator;
    std::unique_ptr<COSALMac> m_osal;
    std::vector<std::unique_ptr<ServedDrive>> m_drives;
    std::vector<DeviceRecord> m_scan;  // the last answer to command 1
    std::unique_ptr<PipeHandle> m_pipe;
    int m_controlFd = -1;
    bool m_controlCreated = false;
    int m_eventFd = -1;
    bool m_eventCreated = false;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex;  // with the condition, wakes the hand-shake thread's pause
    std::condition_variable m_stopCondition;
    std::thread m_handshake;
    struct ControlClient {
        int fd;
        std::string pending;
    };
    std::vector<ControlClient> m_clients;
    bool m_started = false;
};
