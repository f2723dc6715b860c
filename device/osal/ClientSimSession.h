#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/osal/DeviceRecord.h"
#include "device/osal/OSALStatus.h"
#include "device/osal/SimChannelConfig.h"

class PipeApiHolder;
struct PipeHandle;
class SimCOSALIf;

// One connection to the simulator program over the pipe channel, speaking
// its JSON command protocol:
//   0 ping, 1 drive count, 2 one drive's record, 3 volume space,
//   4 system language, 5 one SCSI command.
// Every public operation runs whole under the session's lock. The session
// writes no log lines: its messages carry password blocks.
class ClientSimSession {
public:
    explicit ClientSimSession(SimChannelConfig config = {});
    virtual ~ClientSimSession();
    ClientSimSession(const ClientSimSession&) = delete;
    ClientSimSession& operator=(const ClientSimSession&) = delete;

    // True when the simulator answers a ping; three attempts, reopening the
    // pipe pair after each failed one.
    bool ConnectSimulator();
    // The session's OS layer once the simulator answers, else null. The
    // session keeps ownership.
    SimCOSALIf* GetSimOSALIf();
    bool PingSimulator();
    // Language identifier of the simulated host, or -1.
    int GetSimSystemLanguage();
    // Number of simulated drives, or -1.
    int GetSimDeviceCount();
    // Drive 'index' as a record, or null.
    std::unique_ptr<DeviceRecord> GetSimDeviceInfo(int index);
    // Free and total bytes of the drive's volume; false when no answer arrived.
    bool GetSimDiskSpace(uint64_t drive, uint64_t& freeBytes, uint64_t& totalBytes);
    // 0 completed; 2 the drive ended the command with a check condition
    // (sense delivered: a failed command, or data that came with sense);
    // 1 the exchange failed or the command failed without sense.
    OSALStatus SendSimScsiCommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength,
                                  void* data, uint64_t dataLength, uint8_t direction,
                                  uint32_t timeoutSeconds, uint8_t* sense, uint8_t senseLength);

    const SimChannelConfig& Config() const { return m_config; }

private:
    bool OpenSimPipe();
    void DropPipe();
    bool SendText(const std::string& text);
    bool SendJson(const Json::Value& value);
    // Receives one message of at most 'capacity' bytes as narrow text.
    bool ReceiveText(std::string& text, uint64_t capacity, int32_t timeoutMs);
    bool ReceiveJson(Json::Value& value, uint64_t capacity, int32_t timeoutMs);
    // Commands 0 to 4: request, answer's RespData.
    bool Exchange(int commandId, const Json::Value* data, Json::Value& respData);

    std::recursive_mutex m_mutex;
    SimChannelConfig m_config;
    // The process-wide holder, kept alive while this session uses it.
    std::shared_ptr<PipeApiHolder> m_holder;
    std::unique_ptr<PipeHandle> m_pipe;
    std::unique_ptr<SimCOSALIf> m_osal;
};
