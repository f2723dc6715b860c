/*
 * Wipes memory through explicit_bzero, which optimisation does not remove; null or empty input is
 * ignored.
 */
#include "support/crypto/SecureWipe.h"

#include <cstring>

void SecureWipe(void* memory, size_t size) {
    if (memory == nullptr || size == 0) return;
    explicit_bzero(memory, size);
}

void SecureWipe(std::vector<uint8_t>& bytes) {
    SecureWipe(bytes.data(), bytes.size());
}
