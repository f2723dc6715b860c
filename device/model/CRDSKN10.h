#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of the N10 (NVMe bridge).
class CRDSKN10 : public CRDSKConstantModel {
public:
    CRDSKN10();
};
