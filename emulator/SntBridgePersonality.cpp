/*
 * Emulates a USB-NVMe bridge and the SSD behind it by claiming certain CDBs and leaving the rest
 * to the drive. Handle sends them down three paths: the vendor INQUIRY page, security protocol
 * transfers and the NVMe pass-through. The pass-through keeps state between CDBs: a command phase
 * stores the submission entry, an optional data phase runs it, and a completion phase reports its
 * status and clears the entry. RunNvme executes the stored entry and logs it for tests. Downloaded
 * firmware accumulates until a commit moves it to the committed image.
 */
#include "emulator/SntBridgePersonality.h"

#include <algorithm>

namespace {

constexpr size_t kIdentifySize = 4096;
constexpr size_t kBlock = 512;

// The SSD's own view of the vendor security protocol FDh: security-protocol-
// specific value -> command identifier of the block exchange, per direction.
const std::map<uint16_t, uint32_t> kVendorIn = {{0x0001, 0},  {0x000A, 1},  {0x0009, 2},
                                                {0x0020, 12}, {0x0005, 13}, {0x000B, 14}};
// No value appears in both tables, so a read of FDh/0000h or a write of FDh/000Ah finds no entry
// and is refused.
const std::map<uint16_t, uint32_t> kVendorOut = {
    {0x0000, 3}, {0x0002, 4}, {0x0003, 5}, {0x0006, 6}, {0x0008, 7}, {0x0004, 10}, {0x0007, 11}};
constexpr uint16_t kStatusBlockSpSpecific = 0x000A;

// NVMe completion status fields (SCT << 8 | SC).
constexpr uint16_t kNvmeSuccess = 0x0000;
constexpr uint16_t kNvmeInvalidOpcode = 0x0001;
constexpr uint16_t kNvmeInvalidField = 0x0002;
constexpr uint16_t kNvmeInvalidFirmwareImage = 0x0107;

// Left-aligns the text, cuts it at width and pads with spaces, without a terminator. The caller
// must make sure that offset + width lies inside the buffer.
void PutPadded(std::vector<uint8_t>& out, size_t offset, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

void PutLe64(std::vector<uint8_t>& out, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads a big-endian CDB field: bytes 00 00 02 00 give 512.
uint32_t Be32(const ScsiExchange& exchange, size_t first) {
    return static_cast<uint32_t>(exchange.Cdb(first)) << 24 |
           static_cast<uint32_t>(exchange.Cdb(first + 1)) << 16 |
           static_cast<uint32_t>(exchange.Cdb(first + 2)) << 8 | exchange.Cdb(first + 3);
}

// Submission entries are little-endian, unlike the CDB, so the loop starts at the highest byte.
// Dword 10 is read from bytes 40 to 43.
uint32_t EntryDword(const std::vector<uint8_t>& entry, int dword) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | entry[dword * 4 + i];
    return value;
}

void IllegalRequest(ScsiResult& result, uint8_t asc) {
    result.CheckCondition(ScsiSense::Fixed(ScsiSense::kIllegalRequest, asc, 0x00));
}

}  // namespace

std::vector<uint8_t> SntBridgePersonality::IdentifyControllerData(
    const EmulatedDriveConfig& config) const {
    std::vector<uint8_t> data(kIdentifySize, 0);
    data[0] = 0x4D;  // PCI vendor identifier
    data[1] = 0x1D;
    PutPadded(data, 4, config.serial, 20);
    PutPadded(data, 24, config.model, 40);
    PutPadded(data, 64, config.firmware, 8);
    // Capacity in bytes. This fills the low 8 of the field's 16 bytes; the upper 8 stay zero.
    PutLe64(data, 280, config.capacityBlocks * config.blockSize);
    for (int i = 0; i < 4; ++i)
        data[3076 + i] = static_cast<uint8_t>(m_rbufVersion >> (24 - 8 * i));
    return data;
}

void SntBridgePersonality::PutVendorIdentity(const EmulatedDriveConfig& config,
                                             std::vector<uint8_t>& block) const {
    // The last field written ends at byte 135. A shorter block is left untouched.
    if (block.size() < 136) return;
    PutPadded(block, 52, config.serial, 20);
    PutPadded(block, 72, config.model, 40);
    PutPadded(block, 112, config.firmware, 8);
    // The version takes just the first 4 of these 8 bytes. The block arrives with the engine's
    // data in it, so the other 4 must be cleared.
    std::fill(block.begin() + 120, block.begin() + 128, 0);
    for (int i = 0; i < 4; ++i)
        block[120 + i] = static_cast<uint8_t>(m_rbufVersion >> (24 - 8 * i));
    // Capacity in units of 4096 bytes: 1,000,000 blocks of 512 bytes give 125,000.
    PutLe64(block, 128, config.capacityBlocks * config.blockSize / 4096);
}

// A page that was not written yet reads as zeros, and reading it does not create a map entry.
std::vector<uint8_t> SntBridgePersonality::PrivatePage(uint16_t spSpecific) const {
    auto it = m_private.find(spSpecific);
    return it == m_private.end() ? std::vector<uint8_t>(kBlock, 0) : it->second;
}

// True means the CDB was dealt with here, even when it ended in CHECK CONDITION; false leaves it
// to the drive.
bool SntBridgePersonality::Handle(EmulatedDrive& drive, ScsiExchange& exchange,
                                  ScsiResult& result) {
    switch (exchange.Opcode()) {
        case 0x12: {  // INQUIRY: only the vendor page FFh is the bridge's
            if ((exchange.Cdb(1) & 0x01) == 0 || exchange.Cdb(2) != 0xFF) return false;
            const uint16_t allocation =
                static_cast<uint16_t>(exchange.Cdb(3) << 8 | exchange.Cdb(4));
            std::vector<uint8_t> data = IdentifyControllerData(drive.Config());
            // The allocation length shortens the answer without an error: 96 returns the first 96
            // of the 4096 bytes.
            if (data.size() > allocation) data.resize(allocation);
            exchange.DataIn(data);
            result.Good();
            return true;
        }
        case 0xA2:
        case 0xB5:
            return SecurityProtocol(drive, exchange, result);
        case 0xEA:
        case 0xEB:
            if (exchange.Cdb(1) != 0x5A) return false;
            return BridgeNvme(drive, exchange, result);
        default:
            return false;
    }
}

bool SntBridgePersonality::SecurityProtocol(EmulatedDrive& drive, ScsiExchange& exchange,
                                            ScsiResult& result) {
    // SECURITY PROTOCOL IN/OUT: 1 protocol, 2-3 protocol specific, 4 INC_512,
    // 6-9 transfer length.
    const bool out = exchange.Opcode() == 0xB5;
    const uint8_t protocol = exchange.Cdb(1);
    const uint16_t spSpecific = static_cast<uint16_t>(exchange.Cdb(2) << 8 | exchange.Cdb(3));
    const bool inc512 = (exchange.Cdb(4) & 0x80) != 0;
    const uint64_t length = static_cast<uint64_t>(Be32(exchange, 6)) * (inc512 ? 512 : 1);
    const std::vector<uint8_t> dataOut = exchange.DataOut();
    // A send must bring exactly the announced length; with INC_512 set, a length field of 2 means
    // 1024 bytes. A receive has to be issued with a device-to-host data phase.
    if (out ? dataOut.size() != length : exchange.Phase() != ScsiDataPhase::FromDevice) {
        IllegalRequest(result, 0x24);
        return true;
    }
    std::vector<uint8_t> dataIn(out ? 0 : length, 0);
    EngineResult answer = EngineResult::Ok;

    if (protocol == 0xFD) {
        const auto& table = out ? kVendorOut : kVendorIn;
        auto it = table.find(spSpecific);
        IVendorSecurityTarget* engine = drive.VendorSecurityTarget();
        if (it == table.end()) {
            answer = EngineResult::InvalidCommand;
        } else if (out) {
            // A drive without the vendor security feature refuses its blocks.
            answer = engine != nullptr ? engine->BlockOut(it->second, dataOut)
                                       : EngineResult::InvalidCommand;
        } else {
            // Without an engine the answer stays Ok and the block reads as zeros, though the
            // status block still gets the drive's identity below.
            if (engine != nullptr) answer = engine->BlockIn(it->second, dataIn);
            // Whatever size the engine leaves, the host gets the length it asked for. This comes
            // before the identity is written, because PutVendorIdentity checks the size.
            dataIn.resize(length, 0);
            if (spSpecific == kStatusBlockSpSpecific) PutVendorIdentity(drive.Config(), dataIn);
        }
    } else if (protocol == 0xFC) {
        // Private log pages, one 512-byte block each.
        if (spSpecific < 0x0051 || spSpecific > 0x0056 || length != kBlock)
            answer = EngineResult::InvalidCommand;
        else if (out)
            m_private[spSpecific] = dataOut;
        else
            dataIn = PrivatePage(spSpecific);
    } else {
        ISecurityProtocolTarget* target = drive.SecurityProtocolTarget(protocol);
        if (target == nullptr)
            answer = EngineResult::InvalidCommand;
        else if (out)
            answer = target->IfSend(protocol, spSpecific, dataOut);
        else {
            answer = target->IfRecv(protocol, spSpecific, dataIn);
            dataIn.resize(length, 0);
        }
    }

    if (answer == EngineResult::InvalidCommand) {
        IllegalRequest(result, 0x24);  // INVALID FIELD IN CDB
    } else if (answer == EngineResult::Refused) {
        IllegalRequest(result, out ? 0x26 : 0x24);  // INVALID FIELD IN PARAMETER LIST
    } else {
        // Data reaches the host on success alone; a refused receive leaves its buffer as it was.
        if (!out) exchange.DataIn(dataIn);
        result.Good();
    }
    return true;
}

bool SntBridgePersonality::BridgeNvme(EmulatedDrive& drive, ScsiExchange& exchange,
                                      ScsiResult& result) {
    // Bridge pass-through CDB: 0 EAh (host sends) / EBh (host receives),
    // 1 5Ah, 2 phase, 4 data direction of the NVMe command, 10-13 length.
    const uint8_t phase = exchange.Cdb(2);
    const uint32_t length = Be32(exchange, 10);
    switch (phase) {
        case 0x80: {  // command phase: the submission entry
            std::vector<uint8_t> entry = exchange.DataOut();
            if (exchange.Opcode() != 0xEA || length != 64 || entry.size() != 64) {
                IllegalRequest(result, 0x24);
                return true;
            }
            // A new entry replaces an unfinished one, so a host can restart the sequence with
            // another command phase.
            m_pendingEntry = std::move(entry);
            m_ran = false;
            m_pendingDataIn.clear();
            result.Good();
            return true;
        }
        case 0x81: {  // data phase
            // The command runs once. A second data phase before the completion phase is a sequence
            // error.
            if (m_pendingEntry.empty() || m_ran) {
                IllegalRequest(result, 0x2C);  // COMMAND SEQUENCE ERROR
                return true;
            }
            std::vector<uint8_t> dataIn;
            // An NVMe failure does not fail this CDB: the status is kept for the completion phase,
            // and the data phase still ends with Good.
            m_lastStatus = RunNvme(drive, exchange.DataOut(), dataIn);
            m_ran = true;
            if (exchange.Phase() == ScsiDataPhase::FromDevice) {
                dataIn.resize(length, 0);
                exchange.DataIn(dataIn);
            }
            result.Good();
            return true;
        }
        case 0x82: {  // completion phase: 16 bytes
            if (m_pendingEntry.empty()) {
                IllegalRequest(result, 0x2C);
                return true;
            }
            // A command without data skips the data phase, so it runs here.
            if (!m_ran) {
                std::vector<uint8_t> none;
                m_lastStatus = RunNvme(drive, {}, none);
            }
            // Dword 3: bit 16 phase tag, bits 17-31 the status field.
            std::vector<uint8_t> completion(16, 0);
            // The status moves up one bit to make room for the phase tag: 0107h becomes 020Fh,
            // sent as 0F 02.
            const uint16_t word = static_cast<uint16_t>(m_lastStatus << 1 | 1);
            completion[14] = static_cast<uint8_t>(word);
            completion[15] = static_cast<uint8_t>(word >> 8);
            exchange.DataIn(completion);
            // With the entry gone, a repeated completion phase is a sequence error.
            m_pendingEntry.clear();
            m_ran = false;
            result.Good();
            return true;
        }
        case 0x00:  // power down the SSD
        case 0x01:  // reset the bridge
            result.Good();
            return true;
        default:
            IllegalRequest(result, 0x24);
            return true;
    }
}

// Needs the 64-byte entry from the command phase in m_pendingEntry; both callers test that it is
// not empty.
uint16_t SntBridgePersonality::RunNvme(EmulatedDrive& drive, const std::vector<uint8_t>& dataOut,
                                       std::vector<uint8_t>& dataIn) {
    const std::vector<uint8_t>& entry = m_pendingEntry;
    const uint8_t opcode = entry[0];
    uint16_t status = kNvmeSuccess;
    switch (opcode) {
        case 0x06:  // Identify; CNS 1: the controller
            if ((EntryDword(entry, 10) & 0xFF) == 1)
                dataIn = IdentifyControllerData(drive.Config());
            else
                status = kNvmeInvalidField;
            break;
        case 0x11: {  // Firmware Image Download: dword 10 NUMD (0-based), dword 11 OFST
            // NUMD 1023 means 1024 dwords, so 4096 bytes. The 64-bit arithmetic keeps the + 1 and
            // * 4 from wrapping.
            const uint64_t bytes = (static_cast<uint64_t>(EntryDword(entry, 10)) + 1) * 4;
            const uint64_t offset = static_cast<uint64_t>(EntryDword(entry, 11)) * 4;
            if (dataOut.size() != bytes) {
                status = kNvmeInvalidField;
                break;
            }
            // Pieces may come in any order; a gap holds zeros until its piece arrives.
            if (m_firmware.size() < offset + bytes) m_firmware.resize(offset + bytes, 0);
            std::copy(dataOut.begin(), dataOut.end(), m_firmware.begin() + offset);
            m_pieces.push_back({static_cast<uint32_t>(offset), dataOut});
            break;
        }
        case 0x10:  // Firmware Commit: takes the downloaded image
            if (m_firmware.empty()) {
                status = kNvmeInvalidFirmwareImage;
                break;
            }
            // The commit consumes the download, so a second commit without new pieces reports an
            // invalid image. The image is taken and counted whatever status SetCommitStatus chose.
            m_committed = m_firmware;
            m_firmware.clear();
            ++m_commits;
            status = m_commitStatus;
            break;
        default:
            status = kNvmeInvalidOpcode;
            break;
    }
    // Failed commands are logged as well, with their status.
    m_nvme.push_back({entry, status});
    return status;
}
