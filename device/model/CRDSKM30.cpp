#include "device/model/CRDSKM30.h"

namespace {

const RDSKModelConstants kConstants = {
    0x2105,            // bridge chip identifier
    30,                // bridge image model identifier
    90,                // bridge configuration model identifier
    "16110951000000",  // default bridge firmware version
    9,                 // RBuf text size
    false,             // every S-Area status counts as valid
    "RDSK",            // family tag
    false,             // vendor-command enable before a factory reset
    true,              // blank-padded serial in the factory reset
    false,             // TCG Opal
    false,             // fingerprint sensor
    true,              // M30 family
};

}  // namespace

CRDSKM30::CRDSKM30() : CRDSKConstantModel(kConstants) {}
