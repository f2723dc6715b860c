#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/model/CRDSKModel.h"
#include "device/model/RDSKModelIndex.h"

// The model of one drive object: empty until CreateModel picks the model from
// the drive's product text and bridge kind. Every forwarder of an empty holder
// answers 0, false or the empty text.
class RDSKModelHolder {
public:
    RDSKModelHolder() = default;
    RDSKModelHolder(const RDSKModelHolder&) = delete;
    RDSKModelHolder& operator=(const RDSKModelHolder&) = delete;

    // protocolKind is the identity's protocol kind: 0 SATA bridge, 1 NVMe bridge.
    // False (and an empty holder) for an unknown product text or a model
    // behind the wrong kind of bridge.
    bool CreateModel(const std::string& productText, int protocolKind);

    // Turns an M35 (index 8) into the M35 with incomplete set-up (index 9)
    // and stores its display name into out; false and no change otherwise.
    bool SetIncompleteModel(std::string& out);

    int GetModelIndex() const { return m_index; }

    uint16_t GetBridgeAsicId() const;
    uint32_t GetBridgeImageModelId() const;
    uint8_t GetBridgeConfigModelId() const;
    std::string GetDefaultBridgeFwVersion() const;
    uint32_t GetRBufSize() const;
    bool IsSAreaStatusValid(uint8_t status) const;
    std::string GetFamilyTag() const;
    bool RequiresVUEnable() const;
    bool UsesPaddedSerial() const;
    bool IsRelinkRequired() const;
    bool IsTCGModel() const;
    bool HasFingerPrintSensor() const;
    bool IsM30Family() const;

private:
    RDSKModelIndex m_index = kModelNone;
    std::unique_ptr<CRDSKModel> m_model;
};
