#pragma once

// The fingerprint sensor of the drive model with a sensor, behind security
// protocol F0h. The SP-specific value is the sub-command:
//   1 start enrolment scan (8 bytes out: slot, 32-bit little-endian)
//   2 delete fingerprint (8 bytes out: slot)     3 read status (8 bytes in)
//   4 COS version (8 bytes out)                  5 cancel (512 bytes out)
//   6 read result (14 bytes in)                  7 calibration, 8 wait for a
//   touch, 9 set CCM key, 10 verify CCM key (8 bytes out)
// The status word is one 64-bit little-endian value; 0x40 and 0x42 say the
// last command finished. A scan answers the scripted words one per status
// read; when the last word of a scan is read the slot is enrolled, and the
// TCG engine's User(slot+1) authority is enabled (a deletion disables it).
//
//   FingerprintSensor sensor(&opalEngine);
//   sensor.ScriptScan({0x10, 0x11, 0x12, 0x40});   // progress codes, then done
//   drive.SetSecurityProtocolTarget(0xF0, &sensor);

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/EmulatorTargets.h"

class TcgOpalEngine;

class FingerprintSensor : public ISecurityProtocolTarget {
public:
    static constexpr uint8_t kProtocol = 0xF0;
    static constexpr uint64_t kDone = 0x40;
    static constexpr uint64_t kCancelled = 0x42;
    static constexpr uint64_t kIdle = 15;

    // The engine (may be null) whose User authorities follow the enrolled slots.
    explicit FingerprintSensor(TcgOpalEngine* engine = nullptr);

    EngineResult IfSend(uint8_t protocol, uint16_t spSpecific,
                        const std::vector<uint8_t>& data) override;
    EngineResult IfRecv(uint8_t protocol, uint16_t spSpecific,
                        std::vector<uint8_t>& data) override;

    // --- Scripts ---
    // The status words the next scans answer, one per status read; the last
    // word repeats. Whole 64-bit values.
    void ScriptScan(std::vector<uint64_t> words) { m_scanScript = std::move(words); }
    // Whether a scan whose script has been read to its end enrols the slot.
    void SetScanEnrols(bool enrols) { m_scanEnrols = enrols; }
    // Status reads answered with 'word' after a delete or a cancel before the
    // sensor reports done; UINT32_MAX: never done.
    void SetBusyReads(uint32_t reads, uint64_t word = 0x41) {
        m_busyReads = reads;
        m_busyWord = word;
    }
    // Result reads before the result of a command is there (the reads before
    // get an empty block, or a block of 'otherSubCommand' when it is not 0);
    // UINT32_MAX: never.
    void SetResultDelay(uint32_t reads, uint16_t otherSubCommand = 0) {
        m_resultDelay = reads;
        m_otherResult = otherSubCommand;
    }
    // The result data of a sub-command (7-10: byte 0 is 1 for success).
    void SetResultData(uint16_t subCommand, std::vector<uint8_t> data);
    void SetCosVersion(const std::string& version);
    // The sub-command is refused by the transport.
    void FailSubCommand(uint16_t subCommand) { m_failing = subCommand; }

    // --- State views ---
    bool Enrolled(int slot) const { return slot >= 0 && slot < 4 && m_enrolled[slot]; }
    void SetEnrolled(int slot, bool enrolled);
    uint64_t StatusWord() const { return m_status; }
    struct Command {
        bool send;
        uint16_t subCommand;
        std::vector<uint8_t> data;  // as sent (empty for a receive)
    };
    const std::vector<Command>& Commands() const { return m_commands; }
    void ClearCommands() { m_commands.clear(); }
    // Status and result reads so far.
    uint32_t StatusReads() const { return m_statusReads; }
    uint32_t ResultReads() const { return m_resultReads; }

private:
    void Finish(uint64_t word);
    void QueueResult(uint16_t subCommand);

    TcgOpalEngine* m_engine;
    bool m_enrolled[4] = {};
    uint64_t m_status = kIdle;

    std::vector<uint64_t> m_scanScript = {0x10, 0x11, 0x12, kDone};
    bool m_scanEnrols = true;
    bool m_scanning = false;
    int m_scanSlot = 0;
    size_t m_scanPosition = 0;

    uint32_t m_busyReads = 0;
    uint64_t m_busyWord = 0x41;
    uint32_t m_busyLeft = 0;
    uint64_t m_afterBusy = kDone;

    uint32_t m_resultDelay = 0;
    uint16_t m_otherResult = 0;
    uint32_t m_resultWait = 0;
    bool m_hasResult = false;
    uint16_t m_resultSubCommand = 0;
    std::vector<uint8_t> m_resultData[11];

    uint16_t m_failing = 0;
    std::vector<Command> m_commands;
    uint32_t m_statusReads = 0;
    uint32_t m_resultReads = 0;
};
