#include "device/model/CRDSKM50.h"

namespace {

const RDSKModelConstants kConstants = {
    0x2360,            // bridge chip identifier
    90,                // bridge image model identifier
    90,                // bridge configuration model identifier
    "21090191250200",  // default bridge firmware version
    9,                 // RBuf text size
    false,             // every S-Area status counts as valid
    "RDSK",            // family tag
    false,             // vendor-command enable before a factory reset
    true,              // blank-padded serial in the factory reset
    true,              // TCG Opal
    false,             // fingerprint sensor
    false,             // M30 family
};

}  // namespace

CRDSKM50::CRDSKM50() : CRDSKConstantModel(kConstants) {}
