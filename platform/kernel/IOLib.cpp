/*
 * Wraps malloc and free with a table from address to size, under one mutex, so that frees can be
 * checked against their allocations. Injected failures are used up before malloc is reached.
 */
#include "platform/kernel/IOLib.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace kernel {

namespace {

struct Allocations {
    std::mutex lock;
    std::map<void*, size_t> live;
    size_t bytes = 0;
    size_t mismatches = 0;
    int failNext = 0;
};

Allocations& State() {
    // Allocated once and not deleted, so a free during static destruction at exit still finds the
    // table.
    static Allocations* state = new Allocations;
    return *state;
}

}  // namespace

void* IOMalloc(size_t size) {
    if (size == 0) return nullptr;
    Allocations& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.failNext > 0) {
        --state.failNext;
        return nullptr;
    }
    void* address = std::malloc(size);
    if (address == nullptr) return nullptr;
    state.live[address] = size;
    state.bytes += size;
    return address;
}

void IOFree(void* address, size_t size) {
    if (address == nullptr) return;
    Allocations& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.live.find(address);
    if (it == state.live.end()) {
        ++state.mismatches;
        return;
    }
    // A wrong size is counted, but the memory is still freed and the recorded size subtracted: 64
    // bytes freed as 32 lowers the total by 64.
    if (it->second != size) ++state.mismatches;
    state.bytes -= it->second;
    state.live.erase(it);
    std::free(address);
}

size_t IOMallocOutstandingBytes() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().bytes;
}

size_t IOFreeMismatchCount() {
    std::lock_guard<std::mutex> guard(State().lock);
    return State().mismatches;
}

void IOMallocFailNext(int count) {
    std::lock_guard<std::mutex> guard(State().lock);
    State().failNext = count;
}

void IOMallocResetFaults() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().failNext = 0;
    State().mismatches = 0;
}

}  // namespace kernel
