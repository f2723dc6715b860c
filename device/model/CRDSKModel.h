#pragma once

#include <cstdint>
#include <string>

// The per-model facts that the device and security layers ask of a drive.
// A model answers from constants only; it never sends a command.
class CRDSKModel {
public:
    virtual ~CRDSKModel() = default;

    // Bridge chip identifier that a bridge-board image must match.
    virtual uint16_t GetBridgeAsicId() const = 0;
    // Model identifier whose low byte goes into a bridge-board image block.
    virtual uint32_t GetBridgeImageModelId() const = 0;
    // Model identifier that a bridge-board configuration block must carry.
    virtual uint8_t GetBridgeConfigModelId() const = 0;
    // Bridge firmware version (14 digits) assumed when the drive reports none.
    virtual std::string GetDefaultBridgeFwVersion() const = 0;
    // Size of the RBuf text buffer: 8 hexadecimal digits and a terminator.
    virtual uint32_t GetRBufSize() const = 0;
    virtual bool IsSAreaStatusValid(uint8_t status) const = 0;
    // Family tag of the drive's status page.
    virtual std::string GetFamilyTag() const = 0;
    // The vendor-command enable sequence must precede a vendor factory reset.
    virtual bool RequiresVUEnable() const = 0;
    // The vendor factory reset fills its 20-byte serial field with blanks first.
    virtual bool UsesPaddedSerial() const = 0;
    // The drive must be re-linked through its bridge after an unlock.
    virtual bool IsRelinkRequired() const = 0;
    virtual bool IsTCGModel() const = 0;
    virtual bool HasFingerPrintSensor() const = 0;
    // M30 or M35.
    virtual bool IsM30Family() const = 0;
};
