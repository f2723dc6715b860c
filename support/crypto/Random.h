#pragma once

#include <cstddef>

// The system's source of random bytes: the operating system's random device.
// Returns 0 when the buffer was filled, another value when the device could
// not be opened or read in full (the buffer content is then undefined).
int FillRandomBytes(void* buffer, size_t count);
