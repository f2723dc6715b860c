/*
 * Turns an ATA PASS-THROUGH(16) CDB into ATA registers, runs the command against the modelled SSD
 * and turns the outcome into a SCSI result. Handle is the way in: ExecuteAta does the work and
 * answers only true or false, and false becomes an aborted ATA command. Reply bytes gather in a
 * local buffer and reach the host only after success. Vendor security and trusted commands go on
 * to the engines the drive holds, while firmware, log pages and the enable sequence live in this
 * object and carry over between commands.
 */
#include "emulator/SatBridgePersonality.h"

#include <algorithm>
#include <cstring>

#include "settings/BuildSettings.h"

namespace {

constexpr uint32_t kBlock = 512;

// ATA PASS-THROUGH(16) protocols.
constexpr uint8_t kProtoPioIn = 4;
constexpr uint8_t kProtoPioOut = 5;
constexpr uint8_t kProtoDma = 6;
constexpr uint8_t kProtoUdmaIn = 10;
constexpr uint8_t kProtoUdmaOut = 11;

// The SSD's own view of the vendor security logs: SMART log address ->
// command identifier of the block exchange, per direction.
const std::map<uint8_t, uint32_t> kReadLogs = {
    {0xC0, 0}, {0xC8, 1}, {0xD4, 2}, {0xD7, 12}, {0xDA, 14}};
// The same address can mean different commands by direction: C0h is identifier 0 when read and 3
// when written. Identifiers 5, 10 and 13 are in neither table because they arrive through command
// F7h.
const std::map<uint8_t, uint32_t> kWriteLogs = {{0xC0, 3}, {0xC1, 4}, {0xC6, 6},
                                                {0xC7, 7}, {0xCA, 9}, {0xD6, 11}};

// Words are stored low byte first, so word 60 fills bytes 120 and 121.
void PutWord(std::vector<uint8_t>& data, int word, uint16_t value) {
    data[word * 2] = static_cast<uint8_t>(value);
    data[word * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// An ATA string: blank-padded to its words, first character in the high byte.
void PutAtaString(std::vector<uint8_t>& data, int firstWord, int words, const std::string& text) {
    // The i ^ 1 swaps each pair of bytes: "AB" at word 10 puts 'A' in byte 21 and 'B' in byte 20.
    // Text longer than the field is cut.
    for (int i = 0; i < words * 2; ++i) {
        const uint8_t c = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ';
        data[firstWord * 2 + (i ^ 1)] = c;
    }
}

struct AtaCommand {
    uint8_t protocol;
    bool ckCond;
    bool fromDevice;
    uint8_t features;
    uint8_t count;
    uint8_t lbaLow;
    uint8_t lbaMid;
    uint8_t lbaHigh;
    uint8_t device;
    uint8_t command;
    uint32_t bytes;  // the transfer the CDB announces
};

// Takes the low byte of each register only; the odd CDB bytes 3 to 11, which carry the high halves
// for 48-bit commands, are not read.
AtaCommand Decode(const ScsiExchange& exchange) {
    AtaCommand ata{};
    // The protocol sits in bits 1 to 4: a CDB byte of 0x08 gives 4, PIO in.
    ata.protocol = (exchange.Cdb(1) >> 1) & 0x0F;
    ata.ckCond = (exchange.Cdb(2) & 0x20) != 0;
    ata.fromDevice = (exchange.Cdb(2) & 0x08) != 0;
    ata.features = exchange.Cdb(4);
    ata.count = exchange.Cdb(6);
    ata.lbaLow = exchange.Cdb(8);
    ata.lbaMid = exchange.Cdb(10);
    ata.lbaHigh = exchange.Cdb(12);
    ata.device = exchange.Cdb(13);
    ata.command = exchange.Cdb(14);
    // T_LENGTH 2 (length in the count field) with BYT_BLOK (in 512-byte blocks).
    const uint8_t tLength = exchange.Cdb(2) & 0x03;
    const bool blocks = (exchange.Cdb(2) & 0x04) != 0;
    // CDB byte 2 = 0x0E with count 1 announces 512 bytes; with BYT_BLOK clear (0x0A) the same
    // count announces 1 byte. Other T_LENGTH values announce 0.
    ata.bytes = tLength == 2 ? ata.count * (blocks ? kBlock : 1u) : 0;
    return ata;
}

bool IsDataIn(uint8_t protocol) {
    return protocol == kProtoPioIn || protocol == kProtoUdmaIn;
}
// Plain DMA does not name a direction; here it is held to the data-out rule.
bool IsDataOut(uint8_t protocol) {
    return protocol == kProtoPioOut || protocol == kProtoUdmaOut || protocol == kProtoDma;
}

}  // namespace

std::vector<uint8_t> SatBridgePersonality::IdentifyData(const EmulatedDriveConfig& config) const {
    std::vector<uint8_t> data(kBlock, 0);
    PutWord(data, 0, 0x0040);  // fixed device
    PutAtaString(data, 10, 10, config.serial);
    PutAtaString(data, 23, 4, config.firmware);
    PutAtaString(data, 27, 20, config.model);
    PutWord(data, 49, 0x0300);  // LBA and DMA supported
    // The 28-bit field cannot hold more than 0x0FFFFFFF sectors, so a larger drive reports that
    // ceiling here and its real size in words 100-103. A value given to SetCapacity28 is used as
    // it is, without the cap.
    const uint32_t capacity28 =
        m_hasCapacity28
            ? m_capacity28
            : static_cast<uint32_t>(std::min<uint64_t>(config.capacityBlocks, 0x0FFFFFFF));
    PutWord(data, 60, static_cast<uint16_t>(capacity28));
    PutWord(data, 61, static_cast<uint16_t>(capacity28 >> 16));
    // Bit 14 set with bit 15 clear marks the word as valid; bit 10 announces 48-bit addressing.
    PutWord(data, 83, static_cast<uint16_t>(0x4000 | (m_lba48 ? 0x0400 : 0)));
    if (m_lba48)
        for (int w = 0; w < 4; ++w)
            PutWord(data, 100 + w, static_cast<uint16_t>(config.capacityBlocks >> (16 * w)));
    // The size is given in 16-bit words: 4096 bytes become 2048, so word 117 is 0x0800 and word
    // 118 is 0.
    if (m_logicalSectorBytes > kBlock) {
        const uint32_t words = m_logicalSectorBytes / 2;
        PutWord(data, 106, 0x4000 | 0x1000);
        PutWord(data, 117, static_cast<uint16_t>(words));
        PutWord(data, 118, static_cast<uint16_t>(words >> 16));
    } else {
        PutWord(data, 106, 0x4000);
    }
    // Runs last so that a word set by hand wins over everything computed above. Indexes outside 0
    // to 255 would fall outside the 512-byte block and are dropped.
    for (const auto& word : m_identifyWords)
        if (word.first >= 0 && word.first < 256) PutWord(data, word.first, word.second);
    return data;
}

std::vector<uint8_t> SatBridgePersonality::PrivatePage(uint8_t page) const {
    // Looked up with find, so reading an unwritten page does not create an entry.
    auto it = m_private.find(page);
    return it == m_private.end() ? std::vector<uint8_t>(kBlock, 0) : it->second;
}

bool SatBridgePersonality::Handle(EmulatedDrive& drive, ScsiExchange& exchange,
                                  ScsiResult& result) {
    // Returning false here passes the CDB to the next handler. Past this point the bridge owns the
    // command, and even a refused one returns true.
    if (exchange.Opcode() != 0x85) return false;
    const AtaCommand ata = Decode(exchange);
    std::vector<uint8_t> dataIn;
    const bool ok = ExecuteAta(drive, exchange, dataIn);
    if (ok && !dataIn.empty()) exchange.DataIn(dataIn);
    // The registers echo what the command carried, so the host sees its own count and LBA values
    // in the returned status.
    ScsiSense::AtaStatusOutput registers;
    registers.count = ata.count;
    registers.lbaLow = ata.lbaLow;
    registers.lbaMid = ata.lbaMid;
    registers.lbaHigh = ata.lbaHigh;
    registers.device = ata.device;
    if (!ok) {
        registers.error = ScsiSense::kAtaErrorAbort;
        registers.status = 0x50 | ScsiSense::kAtaStatusErr;
    }
    // With CK_COND the bridge always returns the ATA registers; without it
    // only a failed command ends in CHECK CONDITION.
    if (ata.ckCond || !ok)
        drive.AnswerAtaStatus(result, registers);
    else
        result.Good();
    return true;
}

// Passes one block to or from the vendor security engine. Refused and InvalidCommand both come
// back as false, so the host sees the same abort for either.
bool SatBridgePersonality::VendorBlock(EmulatedDrive& drive, uint32_t commandId, bool toDrive,
                                       uint32_t bytes, const std::vector<uint8_t>& dataOut,
                                       std::vector<uint8_t>& dataIn) {
    IVendorSecurityTarget* engine = drive.VendorSecurityTarget();
    if (toDrive) {
        // A drive without the vendor security feature refuses its blocks.
        if (engine == nullptr) return false;
        return engine->BlockOut(commandId, dataOut) == EngineResult::Ok;
    }
    std::vector<uint8_t> block(bytes, 0);
    // Without an engine a read succeeds with a block of zeros, while a write is refused above.
    if (engine != nullptr && engine->BlockIn(commandId, block) != EngineResult::Ok) return false;
    // The engine may have resized the vector; the reply goes back to the length the CDB announced.
    block.resize(bytes, 0);
    dataIn = std::move(block);
    return true;
}

// Fills dataIn for a read and returns whether the SSD accepted the command. Protocols in neither
// direction group pass the two checks below, so a case that depends on the protocol tests it
// itself.
bool SatBridgePersonality::ExecuteAta(EmulatedDrive& drive, ScsiExchange& exchange,
                                      std::vector<uint8_t>& dataIn) {
    const AtaCommand ata = Decode(exchange);
    const std::vector<uint8_t> dataOut = exchange.DataOut();
    // The direction the protocol field announces must match the data phase,
    // and a data-out command must bring every byte it announces.
    if (IsDataIn(ata.protocol) && exchange.Phase() != ScsiDataPhase::FromDevice) return false;
    // DataOut is empty unless the phase is ToDevice, so a wrong direction fails here too whenever
    // bytes are announced.
    if (IsDataOut(ata.protocol) && dataOut.size() != ata.bytes) return false;
    // ATA's SMART signature, 4Fh and C2h in LBA mid and high; the vendor commands 85h and 8Eh ask
    // for it as well.
    const bool smartSignature = ata.lbaMid == 0x4F && ata.lbaHigh == 0xC2;

    switch (ata.command) {
        case 0xEC:  // IDENTIFY DEVICE
            if (ata.protocol != kProtoPioIn) return false;
            dataIn = IdentifyData(drive.Config());
            return true;

        case 0xB0: {  // SMART
            if (!smartSignature) return false;
            // Feature D5h reads a log and D6h writes one, with the log address in LBA low. An
            // address missing from the table for its direction is aborted.
            if (ata.features == 0xD5 && ata.protocol == kProtoPioIn) {
                auto it = kReadLogs.find(ata.lbaLow);
                if (it == kReadLogs.end()) return false;
                return VendorBlock(drive, it->second, false, ata.bytes, dataOut, dataIn);
            }
            if (ata.features == 0xD6 && ata.protocol == kProtoPioOut) {
                auto it = kWriteLogs.find(ata.lbaLow);
                if (it == kWriteLogs.end()) return false;
                return VendorBlock(drive, it->second, true, ata.bytes, dataOut, dataIn);
            }
            return false;
        }

        // The feature value alone picks the identifier; no log address is involved.
        case 0xF7:  // vendor S-Area commands
            if (ata.features == 0x03 && ata.protocol == kProtoPioOut)
                return VendorBlock(drive, 5, true, ata.bytes, dataOut, dataIn);
            if (ata.features == 0x04 && ata.protocol == kProtoPioOut)
                return VendorBlock(drive, 10, true, ata.bytes, dataOut, dataIn);
            if (ata.features == 0x05 && ata.protocol == kProtoPioIn)
                return VendorBlock(drive, 13, false, ata.bytes, dataOut, dataIn);
            return false;

        case 0x5E:    // TRUSTED SEND
        case 0x5C: {  // TRUSTED RECEIVE
            const bool send = ata.command == 0x5E;
            if (send ? ata.protocol != kProtoPioOut : ata.protocol != kProtoPioIn) return false;
            // The feature register carries the security protocol number, so F0h finds a
            // fingerprint sensor if one is attached under it.
            ISecurityProtocolTarget* target = drive.SecurityProtocolTarget(ata.features);
            if (target == nullptr) return false;
            // LBA mid is the low byte: mid 03h and high 00h give 0003h, the sensor's status read.
            // As that read wants exactly 8 bytes, the CDB must count in bytes, not blocks.
            const uint16_t spSpecific = static_cast<uint16_t>(ata.lbaMid | ata.lbaHigh << 8);
            if (send) return target->IfSend(ata.features, spSpecific, dataOut) == EngineResult::Ok;
            std::vector<uint8_t> data(ata.bytes, 0);
            if (target->IfRecv(ata.features, spSpecific, data) != EngineResult::Ok) return false;
            data.resize(ata.bytes, 0);
            dataIn = std::move(data);
            return true;
        }

        case 0x92: {  // DOWNLOAD MICROCODE, mode 03h: with offsets
            if (ata.features != 0x03 || ata.protocol != kProtoPioOut || dataOut.empty())
                return false;
            MicrocodePiece piece;
            // Count and LBA low form the length, LBA mid and high the offset, both in 512-byte
            // blocks. Count 40h with mid 80h is 64 blocks at block 128, written from byte 65536 of
            // the image.
            piece.blockCount = ata.count | static_cast<uint32_t>(ata.lbaLow) << 8;
            piece.blockOffset = ata.lbaMid | static_cast<uint32_t>(ata.lbaHigh) << 8;
            if (piece.blockCount * kBlock != dataOut.size()) return false;
            const size_t at = static_cast<size_t>(piece.blockOffset) * kBlock;
            // The image only grows. Pieces may come in any order: a gap stays zero until its piece
            // arrives, and a repeated offset overwrites the earlier bytes.
            if (m_firmware.size() < at + dataOut.size()) m_firmware.resize(at + dataOut.size(), 0);
            std::copy(dataOut.begin(), dataOut.end(), m_firmware.begin() + at);
            piece.bytes = dataOut;
            m_pieces.push_back(std::move(piece));
            return true;
        }

        case 0x85: {  // vendor-command enable: 49h, 53h, then 46h with the constant
            if (!smartSignature || ata.count != 1 || dataOut.size() != kBlock) return false;
            // 49h starts over from any step and drops the blocks recorded so far; the enable
            // version stays as it was until a 46h is reached in order.
            if (ata.features == 0x49) {
                m_enableBlocks.clear();
                m_enableStep = 1;
            } else if (ata.features == 0x53 && m_enableStep == 1) {
                m_enableStep = 2;
            } else if (ata.features == 0x46 && m_enableStep == 2) {
                m_enableStep = 0;
                // The constant is the last 16 bytes of the 512-byte block. When it matches
                // neither, the version falls to 0, yet the command still succeeds and its block is
                // recorded.
                const uint8_t* key = dataOut.data() + 496;
                if (std::equal(key, key + 16, BuildSettings::kVendorEnableConst1))
                    m_enableVersion = 1;
                else if (std::equal(key, key + 16, BuildSettings::kVendorEnableConst2))
                    m_enableVersion = 2;
                else
                    m_enableVersion = 0;
            } else {
                // A step out of order ends the sequence, and the host must begin again with 49h.
                m_enableStep = 0;
                return false;
            }
            m_enableBlocks.push_back(dataOut);
            return true;
        }

        case 0xE4: {  // READ BUFFER: the RBuf version in bytes 8-11
            if (ata.protocol != kProtoPioIn || ata.count != 1) return false;
            dataIn.assign(kBlock, 0);
            // Most significant byte first, unlike the IDENTIFY words: 0x00010203 fills bytes 8 to
            // 11 with 00 01 02 03.
            for (int i = 0; i < 4; ++i)
                dataIn[8 + i] = static_cast<uint8_t>(m_rbufVersion >> (24 - 8 * i));
            return true;
        }

        case 0x2F:  // READ LOG EXT
            if (ata.lbaLow != 0xA0 || ata.count != 1 || ata.protocol != kProtoPioIn) return false;
            // LBA low names the log and LBA mid the page within it, so up to 256 pages can be
            // addressed.
            dataIn = PrivatePage(ata.lbaMid);
            return true;

        case 0x3F:  // WRITE LOG EXT
            if (ata.lbaLow != 0xA0 || ata.count != 1 || ata.protocol != kProtoPioOut) return false;
            // Replaces the whole page; the previous content is not merged.
            m_private[ata.lbaMid] = dataOut;
            return true;

        case 0x8E:  // vendor command
            if (ata.features != 0xC7 || !smartSignature || ata.protocol != kProtoPioOut)
                return false;
            // The block is only kept, in order of arrival, and has no effect on the other
            // commands.
            m_vendor8E.push_back(dataOut);
            return true;

        default:
            // An unknown ATA command ends as an abort from this bridge and is not offered to later
            // handlers.
            return false;
    }
}
