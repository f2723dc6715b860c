// Fuzz target: a level-0 discovery answer, as received, through the
// descriptor walk.
#include <cstddef>
#include <cstdint>

#include "security/tcg/TCGDiscovery0.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TCGDiscovery0::State state;
    TCGDiscovery0::Walk(data, size, state);
    return 0;
}
