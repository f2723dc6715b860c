#pragma once

#include <string>

// The model number derived from the product (model) text that a drive reports.
enum RDSKModelIndex : int {
    kModelM10 = 0,
    kModelM20 = 1,
    kModelM30 = 2,
    kModelN10 = 3,
    kModelM40Sense = 4,
    kModelM40 = 5,
    kModelM40Rugged = 6,
    kModelM50 = 7,
    kModelM35 = 8,
    kModelM35Incomplete = 9,
    kModelNone = 255,
};

// The index of the first model name found in the product text (anywhere in
// it, case-sensitive), or kModelNone. The longer names are tested before the
// names they contain ("M35" before "M30", "M40 Sense" and "M40 Rugged"
// before "M40").
RDSKModelIndex ModelIndexFromProductText(const std::string& productText);
