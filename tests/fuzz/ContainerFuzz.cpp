// Fuzz target: an encrypted container file (a firmware package's descriptor
// and image), through both of its readers. The first input byte picks the
// form: even, the input is the file as it stands; odd, the next four bytes
// are the length a well-made header announces (so the readers get past the
// marker) and the rest is the body as stored. Both readers must agree on
// whether the file is whole and on its plaintext, and never give more or
// less than the header's length.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/container/RDSKFileEncryptor.h"

namespace {

const uint8_t kKey[kContainerKeySize] = {
    0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F,
    0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0};

std::string TempPath(const char* name) {
    return "/tmp/rdsk_fuzz_container_" + std::to_string(getpid()) + "_" + name;
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes.clear();
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string source = TempPath("source");
    static const std::string target = TempPath("plain");
    RDSKFileEncryptor encryptor;
    std::vector<uint8_t> file;
    if ((data[0] & 1) != 0 && size >= 5) {
        const uint32_t announced = uint32_t(data[1]) | uint32_t(data[2]) << 8 |
                                   uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
        std::vector<uint8_t> header;
        encryptor.BuildHeader(header, announced);
        uint8_t cipher[kContainerHeaderSize];
        size_t capacity = sizeof(cipher);
        if (!encryptor.EncryptChunk(header.data(), header.size(), cipher, capacity, kKey)) abort();
        file.assign(cipher, cipher + capacity);
        file.insert(file.end(), data + 5, data + size);
    } else {
        file.assign(data + 1, data + size);
    }
    if (!WriteFile(source, file)) abort();

    std::vector<uint8_t> plain;
    uint32_t plainLength = 0xFFFFFFFF;
    const bool inBuffer =
        encryptor.DecryptFileToBuffer(plain, plainLength, kKey, kContainerKeySize, Wide(source));
    const bool inFile = encryptor.DecryptFileToFile(Wide(target), Wide(source), kKey, kContainerKeySize);
    if (inBuffer != inFile) abort();
    if (inBuffer) {
        if (plain.size() != plainLength) abort();
        // The body holds every block of the announced length.
        if (file.size() < kContainerHeaderSize + (uint64_t(plainLength) + 15) / 16 * 16) abort();
        std::vector<uint8_t> written;
        if (!ReadFile(target, written) || written != plain) abort();
        // Encrypted again, the plaintext comes back the same.
        if (!encryptor.EncryptBufferToFile(Wide(source), plain.data(), plain.size(), kKey,
                                           kContainerKeySize))
            abort();
        std::vector<uint8_t> again;
        uint32_t againLength = 0;
        if (!encryptor.DecryptFileToBuffer(again, againLength, kKey, kContainerKeySize, Wide(source)) ||
            again != plain)
            abort();
    }
    unlink(target.c_str());
    return 0;
}
