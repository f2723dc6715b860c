/*
 * Holds one model's constants and answers the model interface from them, so a concrete model class
 * usually needs just a constructor that passes its table. The table is copied field by field
 * during construction, and the getters return those copies. No setter exists, so the answers stay
 * fixed for the object's life. A subclass may still override a getter when a value depends on a
 * constructor argument, as the M40 class does for its fingerprint sensor.
 */
#pragma once

#include <cstdint>
#include <string>

#include "device/model/CRDSKModel.h"

// The constants one model class answers with, set when the model is made.
struct RDSKModelConstants {
    // The model sources fill this struct by position, so field order is part of the contract.
    // Swapping two neighbouring bools would still compile and silently exchange their values in
    // those tables.
    uint16_t bridgeAsicId;
    uint32_t bridgeImageModelId;
    uint8_t bridgeConfigModelId;
    // Must not be null, like familyTag, because the constructor builds a std::string from it.
    const char* defaultBridgeFwVersion;
    uint32_t rbufSize;
    bool anySAreaStatusValid;  // false: only status 1 counts as valid
    const char* familyTag;
    bool requiresVUEnable;
    bool usesPaddedSerial;
    bool isTCGModel;
    bool hasFingerPrintSensor;
    bool isM30Family;
};

// The common body of the model classes: each stores its constants as fields
// at creation and answers every slot from them.
class CRDSKConstantModel : public CRDSKModel {
public:
    uint16_t GetBridgeAsicId() const override { return m_bridgeAsicId; }
    uint32_t GetBridgeImageModelId() const override { return m_bridgeImageModelId; }
    uint8_t GetBridgeConfigModelId() const override { return m_bridgeConfigModelId; }
    std::string GetDefaultBridgeFwVersion() const override { return m_defaultBridgeFwVersion; }
    uint32_t GetRBufSize() const override { return m_rbufSize; }
    bool IsSAreaStatusValid(uint8_t status) const override {
        // With the flag set, as for the M20, status 0 or 7 passes; with it clear, as for the M30,
        // 0 and 7 fail and 1 passes.
        return m_anySAreaStatusValid || status == 1;
    }
    std::string GetFamilyTag() const override { return m_familyTag; }
    bool RequiresVUEnable() const override { return m_requiresVUEnable; }
    bool UsesPaddedSerial() const override { return m_usesPaddedSerial; }
    // No model of the line needs a re-link after an unlock.
    bool IsRelinkRequired() const override { return false; }
    bool IsTCGModel() const override { return m_isTCGModel; }
    bool HasFingerPrintSensor() const override { return m_hasFingerPrintSensor; }
    bool IsM30Family() const override { return m_isM30Family; }

protected:
    explicit CRDSKConstantModel(const RDSKModelConstants& constants)
        : m_bridgeAsicId(constants.bridgeAsicId),
          m_bridgeImageModelId(constants.bridgeImageModelId),
          m_bridgeConfigModelId(constants.bridgeConfigModelId),
          m_defaultBridgeFwVersion(constants.defaultBridgeFwVersion),
          m_rbufSize(constants.rbufSize),
          m_anySAreaStatusValid(constants.anySAreaStatusValid),
          m_familyTag(constants.familyTag),
          m_requiresVUEnable(constants.requiresVUEnable),
          m_usesPaddedSerial(constants.usesPaddedSerial),
          m_isTCGModel(constants.isTCGModel),
          m_hasFingerPrintSensor(constants.hasFingerPrintSensor),
          m_isM30Family(constants.isM30Family) {}

private:
    uint16_t m_bridgeAsicId;
    uint32_t m_bridgeImageModelId;
    uint8_t m_bridgeConfigModelId;
    std::string m_defaultBridgeFwVersion;
    uint32_t m_rbufSize;
    bool m_anySAreaStatusValid;
    std::string m_familyTag;
    bool m_requiresVUEnable;
    bool m_usesPaddedSerial;
    bool m_isTCGModel;
    bool m_hasFingerPrintSensor;
    bool m_isM30Family;
};
