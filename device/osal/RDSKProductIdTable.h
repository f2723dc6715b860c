#pragma once

#include <cstdint>

#include "settings/BuildSettings.h"

// USB product identifiers of the maker's drive models, in their meaningful
// order: entries 0-6 older models the scan does not accept, 7-12 models with
// an NVMe bridge, 13-14 models with a SATA bridge.
constexpr int kRDSKProductIdCount = 15;
inline constexpr const uint32_t (&RDSKProductIdTable)[kRDSKProductIdCount] =
    BuildSettings::kProductIdTable;

constexpr int kRDSKFirstNvmeBridgeEntry = 7;
constexpr int kRDSKFirstSataBridgeEntry = 13;

// Position of a product identifier in the table, or -1.
inline int RDSKProductIdIndex(uint16_t productId) {
    for (int i = 0; i < kRDSKProductIdCount; ++i)
        if (RDSKProductIdTable[i] == productId) return i;
    return -1;
}
