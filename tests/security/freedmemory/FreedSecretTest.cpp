// What the vendor sets leave behind in freed memory. Every heap block this
// program frees is searched, while a test asks for it, for the bytes of a
// secret before it goes back to the allocator: a password, or the digest of
// a password that the drive accepts as well as the password itself.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/sha.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "security/vendor/CRDSKDevVer11Hash.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

// The bytes searched for; no allocation happens while a block is searched.
struct FreedScan {
    std::atomic<bool> armed{false};
    uint8_t needle[64] = {};
    size_t needleSize = 0;
    std::atomic<int> hits{0};
};

FreedScan g_scan;

void ScanBeforeFree(void* block) {
    if (block == nullptr || !g_scan.armed.load()) return;
    const size_t size = malloc_usable_size(block);
    if (size >= g_scan.needleSize &&
        memmem(block, size, g_scan.needle, g_scan.needleSize) != nullptr)
        ++g_scan.hits;
}

void* Allocate(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Searches every block freed during its lifetime for one secret.
class ScopedFreedScan {
public:
    ScopedFreedScan(const uint8_t* secret, size_t size) {
        std::memcpy(g_scan.needle, secret, size);
        g_scan.needleSize = size;
        g_scan.hits = 0;
        g_scan.armed = true;
    }
    ~ScopedFreedScan() { g_scan.armed = false; }
    int Hits() const { return g_scan.hits.load(); }
};

}  // namespace

// The program's allocation functions: the usual ones, with the search in front of free.
void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    ScanBeforeFree(block);
    std::free(block);
}

namespace {

using Flavour = VendorSecurityEngine::Flavour;
using HashFreedTest = Ver11Fixture<CRDSKDevVer11Hash, Flavour::V11Hash>;

TEST_F(HashFreedTest, NoDigestOfThePasswordIsLeftInFreedMemory) {
    const char* const password = "correct horse battery staple";
    m_engine.SetPassword(password);
    const std::vector<uint8_t> page = Page();
    // inner = SHA-256(password field || salt): with it and any later
    // challenge the drive unlocks, so it is as secret as the password.
    uint8_t message[48] = {};
    std::memcpy(message, password, std::strlen(password));
    std::memcpy(message + 32, &page[48], 16);
    uint8_t inner[32];
    SHA256(message, sizeof message, inner);

    struct Case {
        const char* name;
        const uint8_t* secret;
        size_t size;
    };
    for (const Case& c : {Case{"inner digest", inner, sizeof inner},
                          Case{"password and salt", message, sizeof message}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> digest(32, 0);
        {
            ScopedFreedScan scan(c.secret, c.size);
            ASSERT_TRUE(m_set.CalculateHashedPassword(password, digest));
            EXPECT_EQ(scan.Hits(), 0);
        }
        EXPECT_EQ(digest, OracleDigest(password, &page[48], &page[0]));
    }
}

TEST_F(HashFreedTest, TheSearchFindsAnUnwipedSecret) {
    const uint8_t secret[32] = {0x5A, 0xA5, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    ScopedFreedScan scan(secret, sizeof secret);
    { std::vector<uint8_t> copy(secret, secret + sizeof secret); }
    EXPECT_EQ(scan.Hits(), 1);
}

}  // namespace
