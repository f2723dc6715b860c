#pragma once

// Searches the heap blocks a program frees, while a test asks for it, for
// the bytes of a secret before they go back to the allocator. Under the
// sanitizers every block is searched, whoever frees it (delete, free, a
// library's own free); without them a program can still search what it
// hands to SearchBlock itself (its own operator delete, for one).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC names the sanitizers by macros, clang by features.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RDSK_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(RDSK_TEST_SANITIZED)
#define RDSK_TEST_FREE_HOOK 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
constexpr bool kEveryFreeIsSearched = true;
#else
#define RDSK_TEST_FREE_HOOK 0
constexpr bool kEveryFreeIsSearched = false;
#endif

namespace freedscan {

// The bytes searched for (at most two secrets); nothing is allocated while a
// block is searched.
struct State {
    std::atomic<bool> armed{false};
    uint8_t needle[64] = {};
    size_t needleSize = 0;
    uint8_t otherNeedle[64] = {};
    size_t otherNeedleSize = 0;
    std::atomic<int> hits{0};
};

inline State g_state;

inline void SearchBlock(const void* block, size_t size) {
    State& s = g_state;
    if (block == nullptr || !s.armed.load()) return;
    if (size >= s.needleSize && memmem(block, size, s.needle, s.needleSize) != nullptr)
        ++s.hits;
    else if (s.otherNeedleSize != 0 && size >= s.otherNeedleSize &&
             memmem(block, size, s.otherNeedle, s.otherNeedleSize) != nullptr)
        ++s.hits;
}

#if RDSK_TEST_FREE_HOOK
inline void SearchFreedBlock(const volatile void* block) {
    if (block == nullptr || !g_state.armed.load()) return;
    SearchBlock(const_cast<const void*>(block), __sanitizer_get_allocated_size(block));
}
inline void IgnoreAllocation(const volatile void*, size_t) {}
// The sanitizers take a pair of hooks or none; installed once per program.
inline const int g_hookInstalled =
    __sanitizer_install_malloc_and_free_hooks(IgnoreAllocation, SearchFreedBlock);
#endif

}  // namespace freedscan

// Searches every block freed during its lifetime for one secret, or two.
class ScopedFreedScan {
public:
    ScopedFreedScan(const void* secret, size_t size, const void* other = nullptr,
                    size_t otherSize = 0) {
        freedscan::State& s = freedscan::g_state;
        s.needleSize = size < sizeof s.needle ? size : sizeof s.needle;
        std::memcpy(s.needle, secret, s.needleSize);
        s.otherNeedleSize =
            other != nullptr ? (otherSize < sizeof s.otherNeedle ? otherSize : sizeof s.otherNeedle)
                             : 0;
        if (other != nullptr) std::memcpy(s.otherNeedle, other, s.otherNeedleSize);
        s.hits = 0;
        s.armed = true;
    }
    ~ScopedFreedScan() {
        freedscan::State& s = freedscan::g_state;
        s.armed = false;
        s.hits = 0;
        // The needles are secrets of the test: they go too.
        explicit_bzero(s.needle, sizeof s.needle);
        explicit_bzero(s.otherNeedle, sizeof s.otherNeedle);
    }
    ScopedFreedScan(const ScopedFreedScan&) = delete;
    ScopedFreedScan& operator=(const ScopedFreedScan&) = delete;
    int Hits() const { return freedscan::g_state.hits.load(); }
};

// Stops the search for its lifetime (code whose frees are not under test,
// such as an emulated drive keeping what it was sent).
class PausedFreedScan {
public:
    PausedFreedScan() : m_armed(freedscan::g_state.armed.exchange(false)) {}
    ~PausedFreedScan() { freedscan::g_state.armed = m_armed; }
    PausedFreedScan(const PausedFreedScan&) = delete;
    PausedFreedScan& operator=(const PausedFreedScan&) = delete;

private:
    bool m_armed;
};
