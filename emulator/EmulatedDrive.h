#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/iokit/IOKitTypes.h"
#include "platform/iokit/IOUserClient.h"
#include "settings/BuildSettings.h"
#include "emulator/EmulatorTargets.h"
#include "emulator/ICdbHandler.h"
#include "emulator/ScsiSense.h"

// Who the drive is: what the registry shows of it and what it answers.
struct EmulatedDriveConfig {
    // USB identity of the drive's USB device entry.
    uint16_t vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    // A model with a SATA bridge (product table entry 13) unless told otherwise.
    uint16_t productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[13]);
    // Class of the driver service that serves the drive.
    std::string driverClass = "com_korvane_driver_RoamingDisk";
    // The media entry's "BSD Name"; empty: no BSD name ever appears.
    std::string bsdName = "disk4";
    // False: no USB device entry above the driver service.
    bool usbAncestor = true;

    // INQUIRY: vendor (8), product (16) and revision (4), blank-padded on the wire.
    std::string inquiryVendor = "KORVANE";
    std::string inquiryProduct = "Roaming Disk";
    std::string inquiryRevision = "0100";
    // The SSD behind the bridge (read by the bridge personalities).
    std::string model = "Korvane Roaming Disk M10";
    std::string serial = "RD2026000001";
    std::string firmware = "RDFW0100";
    uint64_t capacityBlocks = 1953525168;
    uint32_t blockSize = 512;
    // The bridge board: its firmware version (vendor CDB E4h) and configuration block.
    std::array<uint8_t, 7> bridgeVersion = {0x20, 0x26, 0x01, 0x15, 0x00, 0x01, 0x07};
    std::vector<uint8_t> bridgeConfig = std::vector<uint8_t>(128, 0);
    // Sense format of the ATA status return: descriptor (72h) or fixed (70h).
    bool descriptorSenseForAta = true;
    // Fixed format with VALID set; many bridges leave it clear although
    // INFORMATION holds the ATA registers.
    bool fixedAtaSenseValid = true;
    // Descriptors some bridges put ahead of the ATA Status Return descriptor
    // (raw bytes, each with its type and additional length).
    std::vector<uint8_t> descriptorsBeforeAtaStatus;
    // Sense bytes the bridge delivers with CHECK CONDITION (0: all it built);
    // some deliver only the first 18.
    size_t autosenseLength = 0;
};

// One command as the drive saw it, for golden assertions.
struct EmulatedCommand {
    std::array<uint8_t, 80> request{};  // the request as it reached the user client
    std::vector<uint8_t> cdb;           // cdbLength bytes
    uint8_t direction = 0;              // as in the request: 0 none, 1 to the drive, 2 from it
    uint64_t length = 0;
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> dataOut;  // what reached the drive
    std::vector<uint8_t> dataIn;   // what the drive moved to the host
    uint8_t status = kScsiStatusGood;
    std::vector<uint8_t> sense;
    IOReturn callResult = kIOReturnSuccess;  // what the user-client call returned
};

// A model of one drive behind its USB bridge: a SCSI target that decodes
// each CDB and ends it with GOOD or CHECK CONDITION and sense data. It keeps
// the bridge board's state, traces every command, can be told to fail, and
// registers itself in the registry stand-in like a real drive: a USB device
// entry with "idVendor"/"idProduct", the driver service below it, and a
// media entry with "BSD Name" below that.
//
// Personalities (ICdbHandler) add command sets; the engines behind the
// bridge (vendor security, TCG, fingerprint sensor) hang on the seams of
// EmulatorTargets.h. The drive answers itself: INQUIRY (standard data), the
// bridge-board vendor CDBs E0h-E4h and E8h, WRITE BUFFER, TEST UNIT READY.
class EmulatedDrive : public IOUserClientProvider {
public:
    explicit EmulatedDrive(EmulatedDriveConfig config = {});
    ~EmulatedDrive() override;
    EmulatedDrive(const EmulatedDrive&) = delete;
    EmulatedDrive& operator=(const EmulatedDrive&) = delete;

    const EmulatedDriveConfig& Config() const { return m_config; }
    EmulatedDriveConfig& MutableConfig() { return m_config; }

    // --- registry presence ---------------------------------------------------
    // The drive handle: registry-entry identifier of its driver service (0 when detached).
    uint64_t Handle() const { return m_serviceId; }
    bool IsAttached() const { return m_serviceId != 0; }
    // Registers the drive (done by the constructor); again after Vanish it
    // comes back under a new handle, like a drive plugged in again.
    void Attach();
    // The drive disappears from the registry: its handle matches no service.
    void Vanish();
    // Unplugged and plugged in again at once (a relink): same drive, new handle.
    void Replug() {
        Vanish();
        Attach();
    }
    // The BSD name shows up only after this many searches (-1: never).
    void SetBsdNameDelay(int failedSearches);
    int BsdNameSearches() const { return m_bsdSearches; }

    // --- personalities and engines ---------------------------------------
    ICdbHandler& AddHandler(std::unique_ptr<ICdbHandler> handler);
    template <class T, class... Args>
    T& AddPersonality(Args&&... args) {
        auto handler = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *handler;
        AddHandler(std::move(handler));
        return ref;
    }

    void SetVendorSecurityTarget(IVendorSecurityTarget* target) { m_vendorSecurity = target; }
    IVendorSecurityTarget* VendorSecurityTarget() const { return m_vendorSecurity; }
    // The target of one security protocol (01h TCG, F0h fingerprint sensor, ...); null removes it.
    void SetSecurityProtocolTarget(uint8_t protocol, ISecurityProtocolTarget* target);
    ISecurityProtocolTarget* SecurityProtocolTarget(uint8_t protocol) const;

    // --- executing -------------------------------------------------------------
    // Runs one command through the handlers and the drive's own commands.
    void Execute(ScsiExchange& exchange, ScsiResult& result);

    // Ends an ATA PASS-THROUGH with CK_COND: CHECK CONDITION carrying the ATA
    // registers in the drive's configured sense format.
    void AnswerAtaStatus(ScsiResult& result, const ScsiSense::AtaStatusOutput& registers) const;

    // --- fault injection ---------------------------------------------------
    // The next `count` commands (of this opcode; -1 any) end with CHECK
    // CONDITION and this sense, without being executed.
    void RefuseCommands(std::vector<uint8_t> sense, int count = 1, int opcode = -1);
    // The next `count` user-client calls return this result (for example
    // kIOReturnNoDevice or kIOReturnNoPower) without reaching the drive.
    void FailCalls(IOReturn result, int count = 1);
    // Opening a connection to the drive fails while set.
    void FailOpen(bool fail) { m_failOpen = fail; }

    // --- what the drive saw and holds --------------------------------------
    const std::vector<EmulatedCommand>& Trace() const { return m_trace; }
    void ClearTrace() { m_trace.clear(); }
    // The CDBs of the trace, one per command.
    std::vector<std::vector<uint8_t>> TracedCdbs() const;
    uint64_t OpenCount() const { return m_openCount; }

    const std::vector<uint8_t>& BridgeConfig() const { return m_config.bridgeConfig; }
    // Bytes received with WRITE BB IMAGE (E3h), in order, and their chunks.
    const std::vector<uint8_t>& BridgeImage() const { return m_bridgeImage; }
    // The data READ BB DATA (E2h) answers with.
    void SetBridgeData(std::vector<uint8_t> data) { m_bridgeData = std::move(data); }
    int RelinkCount() const { return m_relinks; }
    // WRITE BUFFER chunks as received: (mode, offset, bytes).
    struct BufferWrite {
        uint8_t mode;
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    const std::vector<BufferWrite>& BufferWrites() const { return m_bufferWrites; }

    // --- the user-client seam (used by the registry) -------------------------
    IOReturn NewUserClient(task_port_t owningTask, uint32_t type,
                           std::unique_ptr<IOUserClient>& client) override;
    // One request of the pass-through channel (selector 0).
    IOReturn ServeRequest(const void* input, size_t inputSize, void* output, size_t* outputSize);

private:
    bool ExecuteOwn(ScsiExchange& exchange, ScsiResult& result);
    void AnswerInquiry(ScsiExchange& exchange, ScsiResult& result);

    struct CommandFault {
        std::vector<uint8_t> sense;
        int count;
        int opcode;
    };

    EmulatedDriveConfig m_config;
    uint64_t m_usbId = 0;
    uint64_t m_serviceId = 0;
    uint64_t m_mediaId = 0;
    int m_bsdDelay = 0;
    int m_bsdSearches = 0;
    bool m_failOpen = false;
    uint64_t m_openCount = 0;

    std::vector<std::unique_ptr<ICdbHandler>> m_handlers;
    IVendorSecurityTarget* m_vendorSecurity = nullptr;
    std::map<uint8_t, ISecurityProtocolTarget*> m_securityTargets;

    std::deque<CommandFault> m_commandFaults;
    std::deque<std::pair<IOReturn, int>> m_callFaults;

    std::vector<EmulatedCommand> m_trace;
    std::vector<uint8_t> m_bridgeImage;
    std::vector<uint8_t> m_bridgeData;
    std::vector<BufferWrite> m_bufferWrites;
    int m_relinks = 0;
};
