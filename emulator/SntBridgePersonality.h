#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "emulator/EmulatedDrive.h"
#include "emulator/ICdbHandler.h"

// The USB-NVMe bridge in front of an NVMe SSD: INQUIRY VPD page FFh answers
// the SSD's 4096-byte Identify Controller data; SECURITY PROTOCOL IN/OUT with
// protocol FDh carries the vendor security blocks (handed to the drive's
// vendor security engine; the status block FDh/000Ah also carries the
// drive's identity at bytes 52-135), FCh the private log pages, and any other
// protocol (01h TCG, F0h the fingerprint sensor) goes to the drive's security
// protocol target; the bridge's vendor CDBs EAh/EBh 5Ah pass NVMe admin
// commands to the SSD in three phases (command, data, completion): Identify,
// Firmware Image Download (assembled by offset) and Firmware Commit. A
// refused or unknown security command ends in CHECK CONDITION, ILLEGAL
// REQUEST. Other CDBs are left to the drive.
//
//   EmulatedDrive& drive = rig.Drive(0);   // an EmulatorFixture::NvmeDriveConfig drive
//   SntBridgePersonality& snt = drive.AddPersonality<SntBridgePersonality>();
class SntBridgePersonality : public ICdbHandler {
public:
    // One Firmware Image Download as the SSD received it.
    struct DownloadPiece {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    // One NVMe admin command that reached the SSD.
    struct NvmeCommand {
        std::vector<uint8_t> entry;  // the 64-byte submission entry
        uint16_t status;             // status field of its completion (SCT << 8 | SC)
    };

    bool Handle(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result) override;

    // The Identify Controller data of a drive: serial number (bytes 4-23),
    // model number (24-63), firmware revision (64-71), total NVM capacity in
    // bytes (280-295) and the vendor area's RBuf version (3076-3079).
    std::vector<uint8_t> IdentifyControllerData(const EmulatedDriveConfig& config) const;
    // The drive's identity in the vendor information block layout.
    void PutVendorIdentity(const EmulatedDriveConfig& config, std::vector<uint8_t>& block) const;

    // --- how the SSD identifies itself ------------------------------------
    void SetRBufVersion(uint32_t version) { m_rbufVersion = version; }

    // --- firmware --------------------------------------------------------
    // The image assembled from Firmware Image Download pieces by their offsets.
    const std::vector<uint8_t>& FirmwareImage() const { return m_firmware; }
    const std::vector<DownloadPiece>& DownloadPieces() const { return m_pieces; }
    // The image the last successful Firmware Commit took, and how many commits succeeded.
    const std::vector<uint8_t>& CommittedImage() const { return m_committed; }
    int CommitCount() const { return m_commits; }
    // The completion status of a commit (0, or 010Bh: activation needs a reset).
    void SetCommitStatus(uint16_t status) { m_commitStatus = status; }
    const std::vector<NvmeCommand>& NvmeCommands() const { return m_nvme; }

    // --- private log pages (protocol FCh), 512 bytes, zero until written ----
    std::vector<uint8_t> PrivatePage(uint16_t spSpecific) const;

private:
    bool SecurityProtocol(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result);
    bool BridgeNvme(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result);
    // Runs the pending admin command with its data; returns the status field.
    uint16_t RunNvme(EmulatedDrive& drive, const std::vector<uint8_t>& dataOut,
                     std::vector<uint8_t>& dataIn);

    uint32_t m_rbufVersion = 0x01020304;
    std::vector<uint8_t> m_firmware;
    std::vector<DownloadPiece> m_pieces;
    std::vector<uint8_t> m_committed;
    int m_commits = 0;
    uint16_t m_commitStatus = 0;
    std::vector<NvmeCommand> m_nvme;
    std::map<uint16_t, std::vector<uint8_t>> m_private;

    // The three-phase exchange in progress.
    std::vector<uint8_t> m_pendingEntry;
    bool m_ran = false;
    uint16_t m_lastStatus = 0;
    std::vector<uint8_t> m_pendingDataIn;
};
