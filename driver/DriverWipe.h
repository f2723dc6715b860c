#pragma once

#include <cstddef>
#include <cstring>

// Clears a buffer that carried a caller's data (password blocks among them)
// before the driver gives it back. The empty assembly statement that reads
// the buffer's address and clobbers memory keeps the compiler from dropping
// the clearing as a store to memory about to be freed; the driver has no C
// library wipe of its own to call in the kernel.
inline void DriverWipe(void* memory, size_t size) {
    if (memory == nullptr || size == 0) return;
    std::memset(memory, 0, size);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
}
