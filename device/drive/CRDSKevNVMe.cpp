// The drive object's NVMe pass-through and telemetry read.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "device/drive/CRDSKev.h"
#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {

// Sends raw NVMe commands to the drive as three protocol commands in a row (command dwords, data,
// completion) and builds two services on that. One moves the data between the drive and a file the
// caller names; the other saves the telemetry log as a header file and a data file. A path that is
// needed is converted and measured first, so a bad one is refused before the drive sees a command.
// The direction number, 0 for no data, 1 for drive to host and 2 for host to drive, picks the
// command ids and the file step.
constexpr char kModule[] = "RDSK_DEV";
// 0x20000 is 131072 bytes, so one pass-through carries at most 256 blocks of 512 bytes.
constexpr size_t kMaxNvmeData = 0x20000;
constexpr size_t kNvmeBlock = 512;
constexpr size_t kPathFieldMax = 254;
constexpr char kTelemetryHeaderName[] = "telemetry_header.bin";

// Get Log Page, telemetry host-initiated log (07h), 128 dwords; log-specific
// field 1 creates a new snapshot, 0 reads the one already made.
constexpr uint32_t kGetLogPage = 0x02;
// The upper half, 0x7F, is a zero-based dword count: 127 means 128 dwords, or 512 bytes, which
// must agree with the kNvmeBlock buffer the log is read into.
constexpr uint32_t kTelemetryCreate = 0x007F0107;
constexpr uint32_t kTelemetryRead = 0x007F0007;

// On failure narrow is left empty, so a caller cannot go on with a half-converted or over-long
// path. A result of 254 characters passes and one of 255 is refused.
bool DataPath(const std::wstring& wide, std::string& narrow) {
    if (!ToNarrowPath(wide, narrow) || narrow.empty() || narrow.size() > kPathFieldMax) {
        narrow.clear();
        return false;
    }
    return true;
}

// Stores the value low byte first at byte dword * 4. Dword 10 with 0x007F0107 puts 07 01 7F 00
// into bytes 40 to 43. There is no bounds check: the entry must reach dword * 4 + 4 bytes, so a
// 64-byte command takes dwords 0 to 15.
void PutDword(std::vector<uint8_t>& entry, int dword, uint32_t value) {
    for (int i = 0; i < 4; ++i) entry[dword * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Dword(const std::vector<uint8_t>& entry, int dword) {
    uint32_t value = 0;
    // Goes from the highest byte down, so the byte at the lowest index ends up least significant,
    // the inverse of PutDword.
    for (int i = 3; i >= 0; --i) value = value << 8 | entry[dword * 4 + i];
    return value;
}

// A telemetry output file, created or truncated; a symbolic link in its
// place is not followed.
class OutputFile {
public:
    explicit OutputFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)) {}
    ~OutputFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The object owns its descriptor; a copy would close the same number twice.
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const uint8_t* bytes, size_t count) {
        size_t done = 0;
        while (done < count) {
            // write() may take fewer bytes than asked, so the loop goes on from where the last
            // call stopped; a result of zero or less ends it as a failure.
            const ssize_t n = ::write(m_fd, bytes + done, count - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};

}  // namespace

bool CRDSKev::RDSK_NVMePassThrough(int direction, std::vector<uint8_t>& data,
                                   std::vector<uint8_t>& command,
                                   std::vector<uint8_t>& completion) {
    if (direction < 0 || direction > 2 || !m_protocol) return false;
    // With direction 0 the length is 0 whatever the vector holds. Step 2 is still sent then,
    // carrying no bytes.
    const size_t length = direction == 0 ? 0 : data.size();
    if (length > kMaxNvmeData || length % kNvmeBlock != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR,
                    "data size should be 512 bytes alignment and equal or less than 128 KiB");
        return false;
    }
    const uint32_t d = static_cast<uint32_t>(direction);
    // Each step has three command ids in a row, one per direction, so the ids must stay
    // consecutive and in the order 0, 1, 2. The length is cut down to whole dwords: 67 bytes would
    // be sent as 64.
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdNvmePassStep1First + d, command.data(),
                                       static_cast<uint32_t>(command.size() & ~size_t{3}),
                                       0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Error occurs during NVMe PassThrough Step 1");
        return false;
    }
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdNvmePassStep2First + d, data.data(),
                                       static_cast<uint32_t>(length), 0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Error occurs during NVMe PassThrough Step 2");
        return false;
    }
    // Reached only when the first two steps succeeded; an early return leaves the caller's
    // completion buffer as it was.
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdNvmePassStep3First + d,
                                       completion.data(),
                                       static_cast<uint32_t>(completion.size() & ~size_t{3}),
                                       0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Error occurs during NVMe PassThrough Step 3");
        return false;
    }
    return true;
}

bool CRDSKev::RDSK_SendNVMeCmd(int direction, const std::wstring& path, uint32_t dataSize,
                               std::vector<uint8_t>& command, std::vector<uint8_t>& completion) {
    std::string narrow;
    // Direction 0 uses no file, so its path is not looked at and may be empty.
    if ((direction == 1 || direction == 2) && !DataPath(path, narrow)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to open file");
        return false;
    }
    std::vector<uint8_t> data(dataSize, 0);
    if (direction == 2) {
        std::ifstream in(narrow, std::ios::binary);
        if (!in) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to open file");
            return false;
        }
        in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // A file shorter than dataSize is refused before anything is sent; a longer one is
        // accepted and only its first dataSize bytes are used.
        if (static_cast<size_t>(in.gcount()) != data.size()) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Read data size is less than input size");
            return false;
        }
    }
    if (!RDSK_NVMePassThrough(direction, data, command, completion)) return false;
    if (direction == 1) {
        // Opened only after the command succeeded, so a failed command leaves an existing file
        // untouched.
        std::ofstream out(narrow, std::ios::binary | std::ios::trunc);
        if (!out) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to open file");
            return false;
        }
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // Pushes the buffered bytes out now, so that a write error shows in the stream state
        // tested next and not in the destructor, where it would be lost.
        out.flush();
        if (!out) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Written data size is less than input size");
            return false;
        }
    }
    return true;
}

bool CRDSKev::RDSK_GetTelemetry(const std::wstring& path) {
    // Both files go where the caller's data file goes: the header beside it.
    std::string dataPath;
    if (!DataPath(path, dataPath)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to open file");
        return false;
    }
    const size_t slash = dataPath.rfind('/');
    // "logs/t.bin" gives "logs/telemetry_header.bin"; a path without a slash puts the header in
    // the current directory.
    const std::string headerPath = slash == std::string::npos
                                       ? std::string(kTelemetryHeaderName)
                                       : dataPath.substr(0, slash + 1) + kTelemetryHeaderName;

    std::vector<uint8_t> data(kNvmeBlock, 0);
    std::vector<uint8_t> command(64, 0);
    std::vector<uint8_t> completion(16, 0);
    PutDword(command, 0, kGetLogPage);
    PutDword(command, 10, kTelemetryCreate);
    if (!RDSK_NVMePassThrough(1, data, command, completion)) return false;
    // In the header block, bytes 12 and 13 hold the last block number of data area 3, low byte
    // first: 0x10 and 0x01 give 0x0110, or 272 blocks. With 0 the loop below does not run and the
    // data file stays empty.
    const uint16_t blocks = static_cast<uint16_t>(data[12] | data[13] << 8);

    {
        OutputFile header(headerPath);
        if (!header.IsOpen()) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to open file");
            return false;
        }
        if (!header.Write(data.data(), data.size())) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Written data size is less than input size");
            return false;
        }
    }

    OutputFile out(dataPath);
    if (!out.IsOpen()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to open file");
        return false;
    }
    // The later blocks come from the snapshot the first read made.
    PutDword(command, 10, kTelemetryRead);
    // A failure on the way returns false but leaves the blocks already written in the data file.
    for (uint16_t i = 0; i < blocks; ++i) {
        std::fill(data.begin(), data.end(), 0);
        // Dword 12 is the low half of the log's byte offset. It starts at 0, so the first pass
        // reads at 512, just behind the header block. The largest offset, 65535 * 512 = 33553920,
        // fits in 32 bits, so the upper half can stay 0.
        PutDword(command, 12, Dword(command, 12) + static_cast<uint32_t>(kNvmeBlock));
        if (!RDSK_NVMePassThrough(1, data, command, completion)) return false;
        if (!out.Write(data.data(), data.size())) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Written data size is less than input size");
            return false;
        }
    }
    RDSK_DEVLOG(kModule, LOG_INFO, "Getting Telemetry information is done successfully");
    return true;
}
