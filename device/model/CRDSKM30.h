#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of the M30 and the M35 (SATA bridge).
class CRDSKM30 : public CRDSKConstantModel {
public:
    CRDSKM30();
};
