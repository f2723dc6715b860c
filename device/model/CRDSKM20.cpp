#include "device/model/CRDSKM20.h"

namespace {

const RDSKModelConstants kConstants = {
    0x2105,            // bridge chip identifier
    60,                // bridge image model identifier
    90,                // bridge configuration model identifier
    "13053121000000",  // default bridge firmware version
    9,                 // RBuf text size
    true,              // every S-Area status counts as valid
    "",                // family tag
    true,              // vendor-command enable before a factory reset
    false,             // blank-padded serial in the factory reset
    false,             // TCG Opal
    false,             // fingerprint sensor
    false,             // M30 family
};

}  // namespace

CRDSKM20::CRDSKM20() : CRDSKConstantModel(kConstants) {}
