#pragma once

#include <cstddef>

// Clears memory that held a secret in a way the compiler may not drop as a
// dead store, so that freed or reused memory no longer carries it.
void SecureWipe(void* memory, size_t size);

#include <cstdint>
#include <vector>

// Clears every byte of the vector's storage (its size stays as it is).
void SecureWipe(std::vector<uint8_t>& bytes);
