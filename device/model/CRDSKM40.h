#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of the M40 line (NVMe bridge, TCG Opal); only the M40 Sense
// carries the fingerprint sensor.
class CRDSKM40 : public CRDSKConstantModel {
public:
    explicit CRDSKM40(bool hasFingerPrintSensor);

    bool HasFingerPrintSensor() const override { return m_hasSensor; }

private:
    bool m_hasSensor;
};
