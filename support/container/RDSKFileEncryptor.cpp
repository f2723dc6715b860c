/*
 * Encrypts and decrypts containers: an encrypted header with a marker and the plain length, then
 * the body in 16-byte AES-256 blocks. The marker shows whether the key fits, and the length tells
 * how much padding to drop after the last block. Writers put the header down first through
 * CreateEncryptedFile and append pieces made by EncryptChunk; file readers go through ReadHeader
 * and continue where it stops. Each block is handled by itself, so files are processed in chunks
 * with only a byte count carried along. CheckFileSha256 stands apart and compares a file's hash
 * with an expected digest.
 */
#include "support/container/RDSKFileEncryptor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "settings/BuildSettings.h"
#include "support/crypto/Aes.h"
#include "support/crypto/SecureWipe.h"
#include "support/crypto/Sha2.h"
#include "support/text/TextConversion.h"

namespace {

constexpr size_t kMarkerSize = 16;
constexpr size_t kHashPieceSize = 1048576;
// The largest length the header's four length bytes can hold; sizes are checked against it before
// they are narrowed to 32 bits.
constexpr uint64_t kMaxPlainLength = 0xFFFFFFFFull;

static_assert(sizeof(BuildSettings::kContainerMarker) == kMarkerSize + 1,
              "the container marker is 16 characters");

// One AES-256 key schedule for a whole operation, wiped when it goes.
class BlockCipher {
public:
    // Encryption and decryption use different schedules, so the direction is fixed here. The 32
    // key bytes are read without a length check, so the caller must have made sure of them.
    BlockCipher(const uint8_t* key, bool encrypt) : m_encrypt(encrypt) {
        m_rounds = encrypt ? AesExpandEncryptKey(m_schedule, key, 256)
                           : AesExpandDecryptKey(m_schedule, key, 256);
    }
    ~BlockCipher() { SecureWipe(m_schedule, sizeof(m_schedule)); }
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    // count blocks; input and output are the same buffer or apart.
    void Blocks(const uint8_t* input, uint8_t* output, size_t count) const {
        if (m_encrypt)
            AesEcbEncryptBlocks(m_schedule, m_rounds, input, output, count);
        else
            AesEcbDecryptBlocks(m_schedule, m_rounds, input, output, count);
    }

private:
    uint32_t m_schedule[kAesMaxScheduleWords];
    int m_rounds;
    bool m_encrypt;
};

// A buffer whose contents are wiped before it is freed.
class WipedBuffer {
public:
    // The size never changes after this, so the vector never reallocates and leaves no unwiped
    // copy behind.
    explicit WipedBuffer(size_t size) : m_bytes(size, 0) {}
    ~WipedBuffer() { SecureWipe(m_bytes); }
    uint8_t* Data() { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

uint64_t RoundUpToBlock(uint64_t length) {
    // 20 gives 32, and 32 stays 32. The 64-bit type matters at the top end: 0xFFFFFFFF gives
    // 0x100000000, which would wrap to 0 in 32 bits.
    return (length + 15) / 16 * 16;
}

UniqueFile OpenFile(const std::wstring& path, const char* mode) {
    std::string narrow;
    if (!ToNarrowPath(path, narrow) || narrow.empty()) return nullptr;
    return UniqueFile(std::fopen(narrow.c_str(), mode));
}

// Size of an open regular file; false for anything else.
bool RegularFileSize(std::FILE* file, uint64_t& size) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

// Reads and decrypts the header at the file's start. The body it announces
// must be in the file, so a foreign or lying length never sizes a buffer.
bool ReadHeader(const RDSKFileEncryptor& encryptor, std::FILE* file, const uint8_t* key,
                uint32_t keyLength, uint32_t& plainLength) {
    // This read leaves the file just behind the header, where the callers go on with the body;
    // nothing after it in this function moves the position.
    std::vector<uint8_t> header(kContainerHeaderSize);
    if (std::fread(header.data(), 1, header.size(), file) != header.size()) return false;
    if (!encryptor.DecryptHeader(header, key, keyLength, plainLength)) return false;
    uint64_t fileSize = 0;
    if (!RegularFileSize(file, fileSize) || fileSize < kContainerHeaderSize) return false;
    // A length of 20 needs 32 body bytes, because the last block is stored whole; bytes beyond
    // that are accepted. The size test before this keeps the subtraction from wrapping.
    return fileSize - kContainerHeaderSize >= RoundUpToBlock(plainLength);
}

// Flushes and closes a file that was written; false when anything was lost.
bool FinishWrite(UniqueFile& file) {
    // Buffered bytes may fail to reach the file only now, so a writer must not report success
    // without this step. release gives up ownership, so the file is not closed a second time.
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    return (std::fclose(file.release()) == 0) && flushed;
}

}  // namespace

void RDSKFileEncryptor::BuildHeader(std::vector<uint8_t>& header, uint32_t plainLength) const {
    header.assign(kContainerHeaderSize, 0);
    // The marker fills bytes 0 to 15 and the length bytes 16 to 19, lowest byte first: 70000 is
    // 0x11170 and is stored as 70 11 01 00 in hexadecimal. The rest stays zero.
    std::memcpy(header.data(), BuildSettings::kContainerMarker, kMarkerSize);
    header[16] = static_cast<uint8_t>(plainLength);
    header[17] = static_cast<uint8_t>(plainLength >> 8);
    header[18] = static_cast<uint8_t>(plainLength >> 16);
    header[19] = static_cast<uint8_t>(plainLength >> 24);
}

bool RDSKFileEncryptor::ParseHeader(const std::vector<uint8_t>& header,
                                    uint32_t& plainLength) const {
    if (header.size() != kContainerHeaderSize) return false;
    // A wrong key shows up here, since what it decrypts to does not carry the marker. plainLength
    // is written only when the header is accepted.
    if (std::memcmp(header.data(), BuildSettings::kContainerMarker, kMarkerSize) != 0) return false;
    plainLength = uint32_t(header[16]) | (uint32_t(header[17]) << 8) |
                  (uint32_t(header[18]) << 16) | (uint32_t(header[19]) << 24);
    return true;
}

bool RDSKFileEncryptor::DecryptHeader(const std::vector<uint8_t>& encrypted, const uint8_t* key,
                                      uint32_t keyLength, uint32_t& plainLength) const {
    if (key == nullptr || keyLength != kContainerKeySize) return false;
    if (encrypted.size() != kContainerHeaderSize) return false;
    std::vector<uint8_t> header(kContainerHeaderSize);
    const BlockCipher cipher(key, false);
    cipher.Blocks(encrypted.data(), header.data(), 2);
    return ParseHeader(header, plainLength);
}

// Works in place. The key is checked first, so a null key or one of the wrong size fails even when
// data is empty.
bool RDSKFileEncryptor::DecryptBuffer(std::vector<uint8_t>& data, const uint8_t* key,
                                      uint32_t keyLength) const {
    if (key == nullptr || keyLength != kContainerKeySize) return false;
    const size_t size = data.size();
    if (size == 0) return true;
    const size_t whole = size / 16 * 16;
    const BlockCipher cipher(key, false);
    cipher.Blocks(data.data(), data.data(), whole / 16);
    if (whole < size) {
        uint8_t block[16] = {};
        std::memcpy(block, data.data() + whole, size - whole);
        cipher.Blocks(block, block, 1);
        std::memcpy(data.data() + whole, block, size - whole);
        SecureWipe(block, sizeof(block));
    }
    return true;
}

bool RDSKFileEncryptor::DecryptFileToBuffer(std::vector<uint8_t>& plain, uint32_t& plainLength,
                                            const uint8_t* key, uint32_t keyLength,
                                            const std::wstring& path) const {
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return false;
    uint32_t length = 0;
    if (!ReadHeader(*this, file.get(), key, keyLength, length)) return false;
    // Both outputs change from here on, even if reading the body then fails, so callers must go by
    // the return value. Before this point they are untouched.
    plain.assign(length, 0);
    plainLength = length;
    if (length == 0) return true;

    const BlockCipher cipher(key, false);
    // The whole blocks are read straight into the result a chunk at a time
    // and decrypted there; a last partial block goes through a block of its
    // own. A failed read leaves no plaintext behind.
    const size_t whole = length / 16 * 16;
    for (size_t done = 0; done < whole;) {
        // kContainerChunkSize has to be a multiple of 16; otherwise want / 16 would leave the end
        // of a chunk undecrypted.
        const size_t want = std::min(kContainerChunkSize, whole - done);
        if (std::fread(plain.data() + done, 1, want, file.get()) != want) {
            SecureWipe(plain);
            return false;
        }
        cipher.Blocks(plain.data() + done, plain.data() + done, want / 16);
        done += want;
    }
    if (whole < length) {
        uint8_t block[16];
        // The tail is stored as a full block of which only the start is text: with a length of 40,
        // the loop handles 32 bytes, 16 are read here and 8 are kept.
        if (std::fread(block, 1, sizeof(block), file.get()) != sizeof(block)) {
            SecureWipe(plain);
            return false;
        }
        cipher.Blocks(block, block, 1);
        std::memcpy(plain.data() + whole, block, length - whole);
        SecureWipe(block, sizeof(block));
    }
    return true;
}

bool RDSKFileEncryptor::DecryptFileToFile(const std::wstring& destination,
                                          const std::wstring& source, const uint8_t* key,
                                          uint32_t keyLength) const {
    UniqueFile in = OpenFile(source, "rb");
    if (!in) return false;
    UniqueFile out = OpenFile(destination, "wb");
    if (!out) return false;
    uint32_t length = 0;
    if (!ReadHeader(*this, in.get(), key, keyLength, length)) return false;

    const BlockCipher cipher(key, false);
    WipedBuffer buffer(kContainerChunkSize);
    uint64_t done = 0;
    while (done < length) {
        // Whole blocks are read but only plain bytes written: with 40 bytes left and a chunk size
        // of at least 48, 48 are read and 40 kept. done counts plain bytes, so it ends exactly at
        // length.
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(kContainerChunkSize, RoundUpToBlock(length - done)));
        if (std::fread(buffer.Data(), 1, want, in.get()) != want) return false;
        cipher.Blocks(buffer.Data(), buffer.Data(), want / 16);
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(want, length - done));
        if (std::fwrite(buffer.Data(), 1, keep, out.get()) != keep) return false;
        done += keep;
    }
    return FinishWrite(out);
}

// Returns the file open and positioned after the header, for the caller to append the encrypted
// body. The header is final by then, so the body must hold exactly plainLength bytes before
// padding. No key length is passed: the key must have 32 bytes.
UniqueFile RDSKFileEncryptor::CreateEncryptedFile(uint32_t plainLength, const std::wstring& path,
                                                  const uint8_t* key) const {
    if (key == nullptr) return nullptr;
    UniqueFile file = OpenFile(path, "wb");
    if (!file) return nullptr;
    std::vector<uint8_t> header;
    BuildHeader(header, plainLength);
    const BlockCipher cipher(key, true);
    cipher.Blocks(header.data(), header.data(), 2);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file.get()) != header.size())
        return nullptr;
    return file;
}

// capacity goes in as the room in output and comes back as the bytes written. Within a container
// only the last piece may have a count that is not a multiple of 16, or padding would land in the
// middle of the text.
bool RDSKFileEncryptor::EncryptChunk(const uint8_t* plain, size_t count, uint8_t* output,
                                     size_t& capacity, const uint8_t* key) const {
    // A capacity in whole blocks that holds count also holds its padding: 20 bytes fit into 32 and
    // produce 32, while a capacity of 24 is refused.
    if (key == nullptr || capacity < count || capacity % 16 != 0) return false;
    if (count == 0) {
        capacity = 0;
        return true;
    }
    if (plain == nullptr || output == nullptr) return false;
    const BlockCipher cipher(key, true);
    const size_t whole = count / 16 * 16;
    cipher.Blocks(plain, output, whole / 16);
    if (whole < count) {
        uint8_t block[16] = {};
        std::memcpy(block, plain + whole, count - whole);
        cipher.Blocks(block, output + whole, 1);
        SecureWipe(block, sizeof(block));
    }
    capacity = static_cast<size_t>(RoundUpToBlock(count));
    return true;
}

bool RDSKFileEncryptor::EncryptBufferToFile(const std::wstring& path, const uint8_t* plain,
                                            size_t count, const uint8_t* key,
                                            uint32_t keyLength) const {
    if (key == nullptr || keyLength != kContainerKeySize) return false;
    if (count > kMaxPlainLength || (count > 0 && plain == nullptr)) return false;
    UniqueFile file = CreateEncryptedFile(static_cast<uint32_t>(count), path, key);
    if (!file) return false;
    WipedBuffer output(kContainerChunkSize);
    for (size_t done = 0; done < count;) {
        const size_t piece = std::min(kContainerChunkSize, count - done);
        // Set anew on each turn, because EncryptChunk replaces the capacity with the bytes it
        // produced.
        size_t written = output.Size();
        if (!EncryptChunk(plain + done, piece, output.Data(), written, key)) return false;
        if (std::fwrite(output.Data(), 1, written, file.get()) != written) return false;
        done += piece;
    }
    return FinishWrite(file);
}

bool RDSKFileEncryptor::EncryptFileToFile(const std::wstring& destination,
                                          const std::wstring& source, const uint8_t* key,
                                          uint32_t keyLength) const {
    if (key == nullptr || keyLength != kContainerKeySize) return false;
    UniqueFile in = OpenFile(source, "rb");
    if (!in) return false;
    // The header carries the length and is written before the body, so the size has to be known
    // now; a source that cannot seek, such as a pipe, fails here.
    if (fseeko(in.get(), 0, SEEK_END) != 0) return false;
    const off_t size = ftello(in.get());
    if (size < 0 || static_cast<uint64_t>(size) > kMaxPlainLength ||
        fseeko(in.get(), 0, SEEK_SET) != 0)
        return false;
    const uint32_t length = static_cast<uint32_t>(size);
    UniqueFile out = CreateEncryptedFile(length, destination, key);
    if (!out) return false;

    WipedBuffer input(kContainerChunkSize);
    WipedBuffer output(kContainerChunkSize);
    uint64_t done = 0;
    // Exactly the length the header announces: a file that shrinks while it
    // is read fails, bytes it gains meanwhile are not taken.
    while (done < length) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(kContainerChunkSize, length - done));
        const size_t got = std::fread(input.Data(), 1, want, in.get());
        if (got != want) return false;
        size_t written = output.Size();
        if (!EncryptChunk(input.Data(), got, output.Data(), written, key)) return false;
        if (std::fwrite(output.Data(), 1, written, out.get()) != written) return false;
        done += got;
    }
    return FinishWrite(out);
}

// expected is the raw 32-byte digest; its hexadecimal text of 64 characters would fail the size
// test.
bool RDSKFileEncryptor::CheckFileSha256(const std::vector<uint8_t>& expected,
                                        const std::string& path) const {
    if (expected.size() != kSha256DigestSize) return false;
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    Sha256Context context;
    Sha256Init(&context);
    // Every byte up to the end, whatever the size: a file is never hashed short.
    std::vector<uint8_t> piece(kHashPieceSize);
    for (;;) {
        const size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
        if (got > 0) Sha256Update(&context, piece.data(), got);
        // A short piece means the end or an error, and ferror tells which. A file of exactly 2 MiB
        // ends with a third read of 0 bytes.
        if (got < piece.size()) {
            if (std::ferror(file.get())) return false;
            break;
        }
    }
    uint8_t digest[kSha256DigestSize];
    Sha256Final(&context, digest);
    uint8_t difference = 0;
    // Gathers every differing bit, so the result is zero only when all bytes agree, and the loop
    // runs its full length wherever the first difference lies.
    for (size_t i = 0; i < kSha256DigestSize; ++i) difference |= digest[i] ^ expected[i];
    return difference == 0;
}
