#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class EmulatedDrive;

// SCSI status of a completed command.
constexpr uint8_t kScsiStatusGood = 0x00;
constexpr uint8_t kScsiStatusCheckCondition = 0x02;

// Direction of the data phase as the request reaches the drive.
enum class ScsiDataPhase : uint8_t {
    None = 0,        // no data moves, whatever the CDB announces
    ToDevice = 1,    // host to device
    FromDevice = 2,  // device to host
};

// One SCSI command as the drive sees it. Data moves only in the direction
// the request carries: a block sent with no data phase never reaches the drive.
class ScsiExchange {
public:
    ScsiExchange(const uint8_t* cdb, uint8_t cdbLength, ScsiDataPhase phase, uint8_t* data,
                 uint64_t length, uint32_t timeoutMs);

    const std::array<uint8_t, 16>& Cdb() const { return m_cdb; }
    uint8_t Cdb(size_t index) const { return index < m_cdb.size() ? m_cdb[index] : 0; }
    uint8_t CdbLength() const { return m_cdbLength; }
    uint8_t Opcode() const { return m_cdb[0]; }
    ScsiDataPhase Phase() const { return m_phase; }
    uint64_t Length() const { return m_length; }
    uint32_t TimeoutMs() const { return m_timeoutMs; }

    // The bytes the host sent (empty unless the data phase is ToDevice).
    std::vector<uint8_t> DataOut() const;
    // Moves bytes to the host: at most Length(), nothing unless the data
    // phase is FromDevice. Returns how many moved.
    uint64_t DataIn(const uint8_t* bytes, uint64_t count);
    uint64_t DataIn(const std::vector<uint8_t>& bytes) {
        return DataIn(bytes.data(), bytes.size());
    }

    // What the drive moved to the host so far.
    const std::vector<uint8_t>& DataInSent() const { return m_dataIn; }

private:
    std::array<uint8_t, 16> m_cdb{};
    uint8_t m_cdbLength;
    ScsiDataPhase m_phase;
    uint8_t* m_data;
    uint64_t m_length;
    uint32_t m_timeoutMs;
    std::vector<uint8_t> m_dataIn;
};

// How the drive ended a command.
struct ScsiResult {
    uint8_t status = kScsiStatusGood;
    std::vector<uint8_t> sense;

    void Good() {
        status = kScsiStatusGood;
        sense.clear();
    }
    void CheckCondition(std::vector<uint8_t> senseData) {
        status = kScsiStatusCheckCondition;
        sense = std::move(senseData);
    }
};

// A personality of the drive (a bridge, a translator): it takes the commands
// it knows and leaves the others to the next handler and, last, to the drive's
// own commands. Handlers run in the order they were added.
class ICdbHandler {
public:
    virtual ~ICdbHandler() = default;
    // True when the handler took the command and filled result.
    virtual bool Handle(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result) = 0;
};
