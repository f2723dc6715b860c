#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of the M50 and the M50 Rugged (NVMe bridge, TCG Opal).
class CRDSKM50 : public CRDSKConstantModel {
public:
    CRDSKM50();
};
