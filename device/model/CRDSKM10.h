#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of the M10 (SATA bridge).
class CRDSKM10 : public CRDSKConstantModel {
public:
    CRDSKM10();
};
