#pragma once

#include <cstddef>
#include <cstdint>

// Kernel memory allocation with a count of what is outstanding, so that a
// test can see that every allocation was given back with its size.
namespace kernel {

// Null for a size of 0 or when an injected failure is due.
void* IOMalloc(size_t size);
// `size` must be the size allocated; a mismatch is counted as a fault.
void IOFree(void* address, size_t size);

// Bytes allocated and not yet freed.
size_t IOMallocOutstandingBytes();
// Frees whose size did not match the allocation, or of unknown addresses.
size_t IOFreeMismatchCount();
// The next `count` allocations fail.
void IOMallocFailNext(int count);
// Clears the fault counters and injected failures (not the outstanding bytes).
void IOMallocResetFaults();

}  // namespace kernel
