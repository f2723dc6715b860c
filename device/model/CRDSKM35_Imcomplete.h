#pragma once

#include "device/model/CRDSKConstantModel.h"

// The constants of an M35 whose status could not be read (set-up incomplete).
class CRDSKM35_Imcomplete : public CRDSKConstantModel {
public:
    CRDSKM35_Imcomplete();
};
