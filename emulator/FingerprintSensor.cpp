/*
 * Models the sensor as a state machine that moves on the host's reads, not on time. A command sent
 * through IfSend either starts a scan, ends in a status word or queues one result, and the host
 * then polls IfRecv for the status word or the result block. The busy count and the result delay
 * are copied when a command is accepted, so those scripts must be set before it is sent. Enrolment
 * changes pass through SetEnrolled, which keeps the TCG engine's users in step with the slots.
 */
#include "emulator/FingerprintSensor.h"

#include <algorithm>

#include "emulator/TcgOpalEngine.h"

namespace {

// A short buffer reads as 0, which is also a valid slot, so callers must check the size as well.
uint32_t ReadLe32(const std::vector<uint8_t>& data) {
    if (data.size() < 4) return 0;
    return uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
           uint32_t(data[3]) << 24;
}

}  // namespace

FingerprintSensor::FingerprintSensor(TcgOpalEngine* engine) : m_engine(engine) {
    for (uint16_t sub = 7; sub <= 10; ++sub) m_resultData[sub] = {1};
    SetCosVersion("COS-1.02");
}

// Sub-commands past the end of the 11-entry table are ignored.
void FingerprintSensor::SetResultData(uint16_t subCommand, std::vector<uint8_t> data) {
    if (subCommand < 11) m_resultData[subCommand] = std::move(data);
}

void FingerprintSensor::SetCosVersion(const std::string& version) {
    m_resultData[4].assign(version.begin(), version.end());
}

void FingerprintSensor::SetEnrolled(int slot, bool enrolled) {
    if (slot < 0 || slot > 3) return;
    m_enrolled[slot] = enrolled;
    // Slots count from 0 and users from 1: slot 2 switches User3.
    if (m_engine != nullptr) m_engine->SetUserEnabled(slot + 1, enrolled);
}

// With m_busyReads at 2, two status reads answer the busy word and the third answers 'word'; with
// 0 the first read already does.
void FingerprintSensor::Finish(uint64_t word) {
    m_busyLeft = m_busyReads;
    m_afterBusy = word;
    m_status = m_busyLeft == 0 ? word : m_busyWord;
}

// There is room for one pending result, so a new command replaces one not yet read.
void FingerprintSensor::QueueResult(uint16_t subCommand) {
    m_hasResult = true;
    m_resultSubCommand = subCommand;
    m_resultWait = m_resultDelay;
}

EngineResult FingerprintSensor::IfSend(uint8_t protocol, uint16_t spSpecific,
                                       const std::vector<uint8_t>& data) {
    if (protocol != kProtocol) return EngineResult::InvalidCommand;
    // Logged before the checks below, so refused commands show up in Commands() too.
    m_commands.push_back({true, spSpecific, data});
    if (m_failing != 0 && spSpecific == m_failing) return EngineResult::Refused;
    switch (spSpecific) {
        case 1: {  // start an enrolment scan
            const uint32_t slot = ReadLe32(data);
            if (data.size() != 8 || slot > 3) return EngineResult::Refused;
            m_scanning = true;
            m_scanSlot = int(slot);
            m_scanPosition = 0;
            // Busy reads left from an earlier delete or cancel would otherwise hide the scan's
            // final word once the scan ends.
            m_busyLeft = 0;
            m_status = kIdle;
            return EngineResult::Ok;
        }
        case 2: {  // delete a fingerprint
            const uint32_t slot = ReadLe32(data);
            if (data.size() != 8 || slot > 3) return EngineResult::Refused;
            SetEnrolled(int(slot), false);
            Finish(kDone);
            return EngineResult::Ok;
        }
        case 5:  // cancel
            if (data.size() != 512) return EngineResult::Refused;
            // Stopping the scan before its last word is read leaves the slot's enrolment as it
            // was.
            m_scanning = false;
            Finish(kCancelled);
            return EngineResult::Ok;
        case 4:
        case 7:
        case 8:
        case 9:
        case 10:
            if (data.size() != 8) return EngineResult::Refused;
            QueueResult(spSpecific);
            return EngineResult::Ok;
        default:
            return EngineResult::InvalidCommand;
    }
}

EngineResult FingerprintSensor::IfRecv(uint8_t protocol, uint16_t spSpecific,
                                       std::vector<uint8_t>& data) {
    if (protocol != kProtocol) return EngineResult::InvalidCommand;
    m_commands.push_back({false, spSpecific, {}});
    std::fill(data.begin(), data.end(), 0);
    if (m_failing != 0 && spSpecific == m_failing) return EngineResult::Refused;
    if (spSpecific == 3) {  // status word
        ++m_statusReads;
        if (data.size() != 8) return EngineResult::Refused;
        if (m_scanning && !m_scanScript.empty()) {
            const size_t last = m_scanScript.size() - 1;
            m_status = m_scanScript[std::min(m_scanPosition, last)];
            // With the default script the fourth read answers 0x40, ends the scan and enrols;
            // later reads repeat 0x40 from m_status.
            if (m_scanPosition == last) {
                m_scanning = false;
                if (m_scanEnrols) SetEnrolled(m_scanSlot, true);
            }
            ++m_scanPosition;
        } else if (m_busyLeft > 0) {
            // still working: the busy word, and the end once the reads are used up
            if (m_busyLeft != UINT32_MAX) --m_busyLeft;
            for (int i = 0; i < 8; ++i) data[i] = uint8_t(m_busyWord >> (8 * i));
            if (m_busyLeft == 0) m_status = m_afterBusy;
            return EngineResult::Ok;
        }
        for (int i = 0; i < 8; ++i) data[i] = uint8_t(m_status >> (8 * i));
        return EngineResult::Ok;
    }
    if (spSpecific == 6) {  // result block
        ++m_resultReads;
        if (data.size() != 14) return EngineResult::Refused;
        // An all-zero block with Ok tells the host that no result is pending.
        if (!m_hasResult) return EngineResult::Ok;
        if (m_resultWait > 0) {
            if (m_resultWait != UINT32_MAX) --m_resultWait;
            if (m_otherResult != 0) {
                data[0] = uint8_t(m_otherResult);
                data[1] = uint8_t(m_otherResult >> 8);
            }
            return EngineResult::Ok;
        }
        const std::vector<uint8_t>& result = m_resultData[m_resultSubCommand];
        data[0] = uint8_t(m_resultSubCommand);
        data[1] = uint8_t(m_resultSubCommand >> 8);
        // A 4-byte header leaves 10 bytes for data: "COS-1.02" gives 04 00 08 00, the eight
        // characters and two zeros.
        data[2] = uint8_t(result.size());
        data[3] = uint8_t(result.size() >> 8);
        std::copy_n(result.begin(), std::min<size_t>(result.size(), 10), data.begin() + 4);
        // A result is handed out once; the next read finds none.
        m_hasResult = false;
        return EngineResult::Ok;
    }
    return EngineResult::InvalidCommand;
}
