#pragma once

// The seams between the drive emulator's transport (the USB bridge that
// decodes SCSI CDBs, ATA PASS-THROUGH and the NVMe bridge's commands) and
// the engines that model what sits behind it (vendor security, TCG Opal,
// the fingerprint sensor). A bridge personality decodes its wire form and
// calls an engine; the engine answers with an EngineResult, which the
// bridge turns into its own failure form (ATA ERR status behind the SATA
// bridge, CHECK CONDITION with sense key 5 behind the NVMe bridge).
//
// Engines know nothing of CDBs, and bridges know nothing of passwords.

#include <cstdint>
#include <vector>

// How an engine answered one operation.
enum class EngineResult {
    Ok,
    Refused,          // the drive refuses: wrong password, bad block, wrong state
    InvalidCommand,   // the drive does not know this operation
};

// The vendor security engine, keyed by the drive protocol's command
// identifier of the 512-byte block exchange (the identifiers 0 to 14 shared
// by the SATA and the NVMe bridge: SMART log C1h / protocol FDh and so on).
// The bridge maps its wire form to the identifier.
class IVendorSecurityTarget {
public:
    virtual ~IVendorSecurityTarget() = default;
    // A block from the host (data out). The block is exactly what the host sent.
    virtual EngineResult BlockOut(uint32_t commandId, const std::vector<uint8_t>& block) = 0;
    // A block to the host (data in); the engine fills 'block', sized by the bridge.
    virtual EngineResult BlockIn(uint32_t commandId, std::vector<uint8_t>& block) = 0;
};

// A TCG (or other security protocol) target behind IF-SEND / IF-RECV:
// TRUSTED SEND/RECEIVE behind the SATA bridge, SECURITY PROTOCOL OUT/IN
// behind the NVMe bridge.
class ISecurityProtocolTarget {
public:
    virtual ~ISecurityProtocolTarget() = default;
    virtual EngineResult IfSend(uint8_t protocol, uint16_t spSpecific,
                                const std::vector<uint8_t>& data) = 0;
    // 'data' arrives sized to the transfer length; the engine fills it
    // (zero fill past its answer).
    virtual EngineResult IfRecv(uint8_t protocol, uint16_t spSpecific,
                                std::vector<uint8_t>& data) = 0;
};
