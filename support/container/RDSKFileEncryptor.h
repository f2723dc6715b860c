#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The encrypted file container:
//
//   offset 0,  32 bytes: header, AES-256-ECB under the container key (two
//                        independent cipher blocks). Plain header:
//                          bytes 0-15  marker text (BuildSettings::kContainerMarker)
//                          bytes 16-19 plaintext length, unsigned 32-bit little-endian
//                          bytes 20-31 zero
//   offset 32:           ceiling(length / 16) blocks of plaintext, AES-256-ECB
//                        under the same key, the last one zero-filled.
//
// Bytes after the last body block are ignored. Keys are 32 bytes. Paths are
// wide texts converted with the path conversion (never cut). Every operation
// reports failure only by its result and logs nothing.

constexpr size_t kContainerHeaderSize = 32;
constexpr size_t kContainerKeySize = 32;
constexpr size_t kContainerChunkSize = 131072;

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

class RDSKFileEncryptor {
public:
    RDSKFileEncryptor() = default;
    virtual ~RDSKFileEncryptor() = default;

    // The 32-byte plain header for a plaintext of the given length.
    void BuildHeader(std::vector<uint8_t>& header, uint32_t plainLength) const;

    // True and the length when the plain 32-byte header starts with the marker.
    bool ParseHeader(const std::vector<uint8_t>& header, uint32_t& plainLength) const;

    // Decrypts a 32-byte encrypted header; true and the length when the key is
    // 32 bytes and the marker matches.
    bool DecryptHeader(const std::vector<uint8_t>& encrypted, const uint8_t* key,
                       uint32_t keyLength, uint32_t& plainLength) const;

    // Decrypts the vector in place (a last partial block as if zero-filled);
    // false when the key is not 32 bytes.
    bool DecryptBuffer(std::vector<uint8_t>& data, const uint8_t* key, uint32_t keyLength) const;

    // Reads and decrypts a whole container into plain (exactly plainLength
    // bytes). A header whose length is more than the file holds is refused
    // before anything is allocated. Also the image decrypt callback's shape.
    bool DecryptFileToBuffer(std::vector<uint8_t>& plain, uint32_t& plainLength, const uint8_t* key,
                             uint32_t keyLength, const std::wstring& path) const;

    // Decrypts the source container into the destination file (created or
    // truncated).
    bool DecryptFileToFile(const std::wstring& destination, const std::wstring& source,
                           const uint8_t* key, uint32_t keyLength) const;

    // Creates the file and writes the encrypted header for plainLength; the
    // file is returned positioned after it, or null on failure. key: 32 bytes.
    UniqueFile CreateEncryptedFile(uint32_t plainLength, const std::wstring& path,
                                   const uint8_t* key) const;

    // Encrypts count bytes into output (a last partial block zero-filled).
    // capacity: in, the output's size (at least count and a multiple of 16);
    // out, the bytes written (count rounded up to 16). key: 32 bytes.
    bool EncryptChunk(const uint8_t* plain, size_t count, uint8_t* output, size_t& capacity,
                      const uint8_t* key) const;

    // Writes a container holding the bytes. A plaintext of 4 GiB or more does
    // not fit the header's length and is refused.
    bool EncryptBufferToFile(const std::wstring& path, const uint8_t* plain, size_t count,
                             const uint8_t* key, uint32_t keyLength) const;

    // Writes a container holding the source file's bytes (same limit).
    bool EncryptFileToFile(const std::wstring& destination, const std::wstring& source,
                           const uint8_t* key, uint32_t keyLength) const;

    // True when the expected digest is 32 bytes and equals the SHA-256 of the
    // whole file, however large.
    bool CheckFileSha256(const std::vector<uint8_t>& expected, const std::string& path) const;
};
