#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulator/EmulatedDrive.h"
#include "emulator/ICdbHandler.h"

// The USB-SATA bridge in front of a SATA SSD: it takes ATA PASS-THROUGH(16),
// decodes the ATA registers and plays the SSD's part: IDENTIFY DEVICE from
// the drive's configured identity, the vendor security SMART logs and vendor
// F7h commands (handed to the drive's vendor security engine), TRUSTED
// SEND/RECEIVE (handed to the drive's security protocol target), DOWNLOAD
// MICROCODE assembled by block offset, the vendor-command enable sequence
// (85h), READ BUFFER (E4h) with the RBuf version, the private READ/WRITE LOG
// EXT pages and the vendor command 8Eh. Every ATA command is ended with the
// ATA status return the bridge reports under CK_COND; a refused command shows
// ERR with ABRT. Other CDBs are left to the drive.
//
//   EmulatedDrive& drive = rig.Drive(0);
//   SatBridgePersonality& sat = drive.AddPersonality<SatBridgePersonality>();
class SatBridgePersonality : public ICdbHandler {
public:
    // One piece of DOWNLOAD MICROCODE as it arrived.
    struct MicrocodePiece {
        uint32_t blockOffset;
        uint32_t blockCount;
        std::vector<uint8_t> bytes;
    };

    bool Handle(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result) override;

    // The IDENTIFY DEVICE data of a drive: strings byte-swapped per word,
    // capacity in words 60-61 (28-bit, capped) and, with 48-bit addressing,
    // word 83 bit 10 and words 100-103; a logical sector longer than 512
    // bytes in word 106 bit 12 and words 117-118 (in words).
    std::vector<uint8_t> IdentifyData(const EmulatedDriveConfig& config) const;

    // --- how the SSD identifies itself ------------------------------------
    void SetLba48(bool lba48) { m_lba48 = lba48; }
    // 28-bit capacity reported in words 60-61 when it should not follow the
    // configured capacity (for drives that report the two differently).
    void SetCapacity28(uint32_t blocks) {
        m_capacity28 = blocks;
        m_hasCapacity28 = true;
    }
    // Announce a logical sector of this many bytes (0: the plain 512 bytes).
    void SetLogicalSectorBytes(uint32_t bytes) { m_logicalSectorBytes = bytes; }
    // The RBuf version READ BUFFER reports in bytes 8-11, most significant first.
    void SetRBufVersion(uint32_t version) { m_rbufVersion = version; }
    // One IDENTIFY DEVICE word answered as given, over what the settings above
    // put there (for data that real drives send and the settings cannot say).
    void SetIdentifyWord(int word, uint16_t value) { m_identifyWords[word] = value; }

    // --- what the SSD holds ---------------------------------------------
    // The image assembled from DOWNLOAD MICROCODE pieces by their offsets.
    const std::vector<uint8_t>& FirmwareImage() const { return m_firmware; }
    const std::vector<MicrocodePiece>& MicrocodePieces() const { return m_pieces; }
    // 0 while vendor commands are locked; 1 or 2 after an enable sequence
    // whose last block carried the first or the second enable constant.
    int VendorEnableVersion() const { return m_enableVersion; }
    // The three blocks of the last enable sequence, in order.
    const std::vector<std::vector<uint8_t>>& EnableBlocks() const { return m_enableBlocks; }
    // Private log page (READ/WRITE LOG EXT, log A0h), 512 bytes, zero until written.
    std::vector<uint8_t> PrivatePage(uint8_t page) const;
    void SetPrivatePage(uint8_t page, std::vector<uint8_t> bytes) { m_private[page] = bytes; }
    // Blocks received with the vendor command 8Eh.
    const std::vector<std::vector<uint8_t>>& Vendor8EBlocks() const { return m_vendor8E; }

private:
    bool ExecuteAta(EmulatedDrive& drive, ScsiExchange& exchange, std::vector<uint8_t>& dataIn);
    bool VendorBlock(EmulatedDrive& drive, uint32_t commandId, bool toDrive, uint32_t bytes,
                     const std::vector<uint8_t>& dataOut, std::vector<uint8_t>& dataIn);

    bool m_lba48 = true;
    bool m_hasCapacity28 = false;
    uint32_t m_capacity28 = 0;
    uint32_t m_logicalSectorBytes = 0;
    std::map<int, uint16_t> m_identifyWords;
    uint32_t m_rbufVersion = 0x00010203;

    std::vector<uint8_t> m_firmware;
    std::vector<MicrocodePiece> m_pieces;
    int m_enableStep = 0;
    int m_enableVersion = 0;
    std::vector<std::vector<uint8_t>> m_enableBlocks;
    std::map<uint8_t, std::vector<uint8_t>> m_private;
    std::vector<std::vector<uint8_t>> m_vendor8E;
};
