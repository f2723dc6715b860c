#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of the M20 (SATA bridge).
class CRDSKM20 : public CRDSKConstantModel {
public:
    CRDSKM20();
};
