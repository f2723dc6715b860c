/*
 * Maps product text to a model index by scanning a fixed table from the top and stopping at the
 * first substring found.
 */
#include "device/model/RDSKModelIndex.h"

namespace {

struct ModelName {
    const char* substring;
    RDSKModelIndex index;
};

// The order of this table decides between names that contain one another.
const ModelName kModelNames[] = {
    {"M10", kModelM10},
    {"M20", kModelM20},
    {"M35", kModelM35},
    {"M30", kModelM30},
    {"N10", kModelN10},
    {"M40 Sense", kModelM40Sense},
    {"M40 Rugged", kModelM40Rugged},
    {"M40", kModelM40},
    {"M50", kModelM50},
    {"M50 Rugged", kModelM50},
};

}  // namespace

RDSKModelIndex ModelIndexFromProductText(const std::string& productText) {
    // Text containing "M40 Rugged" returns 6 because its row precedes plain "M40", which would
    // give 5.
    for (const ModelName& name : kModelNames)
        if (productText.find(name.substring) != std::string::npos) return name.index;
    return kModelNone;
}
