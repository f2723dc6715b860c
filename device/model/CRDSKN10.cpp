#include "device/model/CRDSKN10.h"

namespace {

const RDSKModelConstants kConstants = {
    0x0000,  // bridge chip identifier
    0,       // bridge image model identifier
    255,     // bridge configuration model identifier
    "",      // default bridge firmware version
    9,       // RBuf text size
    false,   // every S-Area status counts as valid
    "RDSK",  // family tag
    false,   // vendor-command enable before a factory reset
    true,    // blank-padded serial in the factory reset
    false,   // TCG Opal
    false,   // fingerprint sensor
    false,   // M30 family
};

}  // namespace

CRDSKN10::CRDSKN10() : CRDSKConstantModel(kConstants) {}
