// The drive object's image updates: bridge-board firmware, drive firmware
// with its commit, and the S-Area image through the security set.

#include <algorithm>
#include <cstring>
#include <fstream>

#include "device/drive/CRDSKev.h"
#include "support/crypto/Random.h"
#include "support/logging/LogMacros.h"
#include "support/text/TextConversion.h"

namespace {

// Updates three images on the drive: bridge-board firmware, drive firmware and the S-Area. Each
// update checks its arguments, file and lengths before the first write, then sends the pieces in a
// fixed order and stops at the first failure. The two firmware updates share ReadFirmwareFile,
// which loads the whole image into memory, and go through the protocol object. The S-Area update
// reads from an open stream and goes through the security set: write pass, verify pass, then the
// completion step that hands over the version. Only that update refreshes the cached status
// afterwards.
constexpr char kModule[] = "RDSK_DEV";

constexpr uint32_t kPieceSize = 32768;
constexpr uint32_t kInquiryLength = 38;
// A bridge file starts with this many bytes of config; everything behind them is the image.
constexpr uint32_t kBridgeConfigLength = 128;
// The bridge image block carries the image length in 16 bits.
constexpr size_t kBridgeImageMax = 0xFFFF;
// DOWNLOAD MICROCODE addresses a piece in 16 bits of 512-byte blocks.
constexpr uint64_t kSataImageMax = uint64_t{0x10000} * 512;
// Paths travel in a 255-byte field with its terminator.
constexpr size_t kPathFieldMax = 254;

// An S-Area file is a whole number of 1 MiB units followed by this trailer, whose first 8 bytes
// are the version.
constexpr uint32_t kSAreaTrailer = 266;
constexpr uint32_t kSAreaUnit = 1048576;
// 134217728 bytes are 128 units of 1 MiB; the trailer is not counted.
constexpr uint32_t kSAreaMax = 134217728;
constexpr uint8_t kSAreaWriteMode = 1;
constexpr uint8_t kSAreaVerifyMode = 0;

// The narrow form of an image path; a path that does not convert or does
// not fit its field is refused, never cut.
bool ImagePath(const std::wstring& wide, std::string& narrow) {
    if (!ToNarrowPath(wide, narrow) || narrow.empty() || narrow.size() > kPathFieldMax) {
        narrow.clear();
        return false;
    }
    return true;
}

// The sum wraps at 256: 0xF0 + 0x20 gives 0x10. No bytes give 0.
uint8_t Sum8(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

// Byte-wise comparison as unsigned characters over at most n characters,
// stopping at the first difference or NUL.
int CompareText(const std::string& a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Past the end of the string a NUL stands in, so a shorter name sorts before a longer one
        // that starts the same way, and the string is not read beyond its size.
        const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : '\0');
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace

// --- thin senders ------------------------------------------------------------------

OSALStatus CRDSKev::SendInquiry(uint8_t* buffer, uint32_t size) {
    // The reply must reach bytes 36 and 37, where the caller looks for the ASIC id. The 3 is
    // returned without sending anything, and the caller treats it like other nonzero results as a
    // failure.
    if (size != kInquiryLength) return 3;
    return m_protocol->ExecuteCommandById(m_record.phynum, kCmdInquiry, buffer, size, 0);
}

OSALStatus CRDSKev::SendBridgeConfig(uint8_t* buffer, uint32_t size) {
    if (size != kBridgeConfigLength) return 3;
    return m_protocol->ExecuteCommandById(m_record.phynum, kCmdWriteBBConfig, buffer, size, 0);
}

OSALStatus CRDSKev::SendBridgeImage(uint8_t* buffer, uint32_t size) {
    return m_protocol->ExecuteCommandById(m_record.phynum, kCmdWriteBBImage, buffer, size, 0);
}

// The piece travels by pointer inside the request, so it must stay valid until the call returns.
// The size handed over is the number of image bytes in the piece, not the size of the request;
// index and offset say where it belongs.
OSALStatus CRDSKev::SendFirmwarePiece(uint8_t* piece, uint32_t size, uint32_t index,
                                      uint64_t offset) {
    ProtocolRequest request;
    request.data = piece;
    request.count = index;
    return m_protocol->ExecuteCommandById(m_record.phynum, kCmdFirmwareChunk, &request, size,
                                          offset);
}

// --- reading firmware files ----------------------------------------------------------

bool CRDSKev::ReadFirmwareFile(const uint8_t* key, uint32_t keyLength, const std::wstring& path,
                               const ImageDecryptCallback& decrypt, std::vector<uint8_t>& image) {
    image.clear();
    // With a callback, the callback does the file reading and the path is not converted here. It
    // may return a buffer larger than the plain image; the length it reports cuts off the rest,
    // and a length beyond the buffer is refused.
    if (decrypt) {
        uint32_t length = 0;
        if (!decrypt(image, length, key, keyLength, path) || length > image.size()) return false;
        image.resize(length);
        return true;
    }
    std::string narrow;
    if (!ImagePath(path, narrow)) return false;
    // Opened at the end so that tellg gives the file size at once; the position is moved back
    // before reading.
    std::ifstream file(narrow, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX) return false;
    image.assign(static_cast<size_t>(size), 0);
    file.seekg(0, std::ios::beg);
    size_t total = 0;
    while (total < image.size()) {
        const size_t piece = std::min<size_t>(4096, image.size() - total);
        file.read(reinterpret_cast<char*>(image.data() + total), static_cast<std::streamsize>(piece));
        const std::streamsize got = file.gcount();
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    // A file that ends early, for example because it shrank after it was measured, fails here
    // instead of giving an image with a zeroed tail.
    return total == image.size();
}

// --- bridge-board firmware -------------------------------------------------------------

bool CRDSKev::RDSK_ExecuteBBFWUpdate(const uint8_t* key, uint32_t keyLength,
                                     const std::wstring* path, UpdateProgressCallback /*progress*/,
                                     bool versionCheck, ImageDecryptCallback decrypt) {
    if (m_modelHolder->GetModelIndex() == kModelNone || !m_protocol) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Model name is invalid");
        return false;
    }
    if (path == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "File read failure");
        return false;
    }
    if (versionCheck) {
        // The file is named after its version: the part after the last
        // backslash, else after the last slash, without underscores.
        size_t cut = path->rfind(L'\\');
        if (cut == std::wstring::npos) cut = path->rfind(L'/');
        const std::wstring wideName = cut == std::wstring::npos ? *path : path->substr(cut + 1);
        std::string name;
        if (!ToNarrowPath(wideName, name)) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "File read failure");
            return false;
        }
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        // Only the first 12 characters count, so an extension behind a 12-character version plays
        // no part. A file with the same version as the drive is let through; only a lower one is
        // refused.
        if (CompareText(name, m_identity.bridgeFwVersion, 12) < 0) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "FW version is latest");
            return false;
        }
    }

    uint8_t inquiry[kInquiryLength] = {};
    if (SendInquiry(inquiry, sizeof inquiry) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failure");
        return false;
    }
    const uint16_t asic = m_modelHolder->GetBridgeAsicId();
    // The id is compared low byte first: 0x1234 must show as 34 at byte 36 and 12 at byte 37. This
    // keeps an image for another bridge chip from being sent.
    if (inquiry[36] != static_cast<uint8_t>(asic) || inquiry[37] != static_cast<uint8_t>(asic >> 8)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "ASIC is invalid");
        return false;
    }

    std::vector<uint8_t> file;
    if (!ReadFirmwareFile(key, keyLength, *path, decrypt, file)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "File read failure");
        return false;
    }
    // A file without a whole config block, or an image whose length the
    // block's 16-bit field cannot carry, is refused before anything is sent.
    if (file.size() < kBridgeConfigLength) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Config signature is invalid");
        return false;
    }
    const size_t imageLength = file.size() - kBridgeConfigLength;
    if (imageLength > kBridgeImageMax) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Building data structure failure");
        return false;
    }

    uint8_t* config = file.data();
    // The sum covers bytes 4 to 126 (123 bytes), so it includes the model id at 126 but not the
    // first four bytes or itself. It is checked on the file as delivered, before the block is
    // changed.
    if (config[126] != m_modelHolder->GetBridgeConfigModelId() ||
        config[127] != Sum8(config + 4, 123)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Config signature is invalid");
        return false;
    }
    // The drive's own serial number replaces the 20 bytes at 4 to 23. They lie inside the summed
    // range, so the sum has to be computed again after this copy.
    std::memcpy(config + 4, m_identity.serialNumber, 20);
    config[127] = Sum8(config + 4, 123);
    // The config goes out before the image. If the image fails later, the new config has already
    // been sent and is not taken back here.
    if (SendBridgeConfig(config, kBridgeConfigLength) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failure");
        return false;
    }

    // Image block: 16-bit length, the image, the model id's low byte, the
    // 8-bit sum of the image.
    std::vector<uint8_t> block(imageLength + 4, 0);
    // Low byte first: a length of 0x1234 is stored as 34 12. It counts the image alone, not the
    // four bytes added around it.
    block[0] = static_cast<uint8_t>(imageLength);
    block[1] = static_cast<uint8_t>(imageLength >> 8);
    std::copy(file.begin() + kBridgeConfigLength, file.end(), block.begin() + 2);
    block[imageLength + 2] = static_cast<uint8_t>(m_modelHolder->GetBridgeImageModelId());
    // Taken over the image bytes only; the length and the model id are not part of it.
    block[imageLength + 3] = Sum8(file.data() + kBridgeConfigLength, imageLength);
    if (SendBridgeImage(block.data(), static_cast<uint32_t>(block.size())) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failure");
        return false;
    }
    return true;
}

// --- drive firmware ----------------------------------------------------------------------

bool CRDSKev::RDSK_ExecuteDeviceFWUpdate(const uint8_t* key, uint32_t keyLength,
                                         const std::wstring* path, UpdateProgressCallback progress,
                                         bool versionCheck, ImageDecryptCallback decrypt) {
    if (key == nullptr || keyLength == 0 || path == nullptr || !m_protocol) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Invalid parameters");
        return false;
    }
    std::vector<uint8_t> image;
    if (!ReadFirmwareFile(key, keyLength, *path, decrypt, image)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "File read failure");
        return false;
    }
    if (versionCheck) return false;
    // Every byte goes to the drive: an image the transport cannot address
    // is refused before the first piece.
    if (image.empty()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Firmware image is empty");
        return false;
    }
    // The limit, 0x10000 * 512 = 33554432 bytes, applies only to drives reached through SAT. At
    // exactly that size the last piece starts at block 65472, which still fits in 16 bits.
    if (m_identity.protocolKind == kProtocolKindSat && image.size() > kSataImageMax) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Firmware image is too large: " << image.size());
        return false;
    }

    const size_t length = image.size();
    // Rounds up, so a partial last piece is counted. 100000 bytes give 132767 / 32768 = 4 pieces,
    // the last one 100000 - 98304 = 1696 bytes long.
    const uint32_t pieces = static_cast<uint32_t>((length + kPieceSize - 1) / kPieceSize);
    // Progress after every quarter of the pieces; at least every piece.
    const uint32_t quarter = std::max<uint32_t>(1, pieces / 4);
    for (uint32_t i = 0; i < pieces; ++i) {
        const size_t offset = static_cast<size_t>(i) * kPieceSize;
        const uint32_t size = static_cast<uint32_t>(std::min<size_t>(kPieceSize, length - offset));
        if (SendFirmwarePiece(image.data() + offset, size, i, offset) != 0) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Command failure");
            return false;
        }
        // With 8 pieces a quarter is 2, so reports follow pieces 0, 2, 4 and 6 with 12, 37, 62 and
        // 87 percent. The last piece is left out because 100 is reported after the loop.
        if (progress && i % quarter == 0 && i + 1 < pieces) progress(100 * (i + 1) / pieces);
    }
    // 100 means that every piece was sent; the commit comes after it and can still make the update
    // fail.
    if (progress) progress(100);
    if (!RDSK_ExecuteFWCommit()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Device FW Commit failure");
        return false;
    }
    return true;
}

bool CRDSKev::RDSK_ExecuteFWCommit() {
    if (!m_protocol) return false;
    // The request takes a writable pointer, so the text is copied into a local buffer, which has
    // to live until the command returns.
    std::vector<uint8_t> extra(m_record.ExtraText.begin(), m_record.ExtraText.end());
    ProtocolRequest request;
    request.code = kCmdFirmwareCommit;
    request.handle = m_record.phynum;
    request.headerLength = kCommandRequestHeaderLength;
    // Empty text is sent as a null pointer with a count of 0.
    request.data = extra.empty() ? nullptr : extra.data();
    request.count = static_cast<uint32_t>(extra.size());
    if (m_protocol->ExecuteCommandById(m_record.phynum, kCmdFirmwareCommit, &request,
                                       sizeof request, 0) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Command failure");
        return false;
    }
    return true;
}

// --- S-Area image ---------------------------------------------------------------------------

bool CRDSKev::GetSAreaInfo(std::ifstream& file, uint32_t& length, uint8_t (&version)[8]) {
    const std::streamoff size = file.tellg();
    if (size < 0 || size % kSAreaUnit != kSAreaTrailer) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "invalid S-Area file size");
        return false;
    }
    if (size - kSAreaTrailer > kSAreaMax) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area file exceed max size");
        return false;
    }
    length = static_cast<uint32_t>(size - kSAreaTrailer);
    file.seekg(-static_cast<std::streamoff>(kSAreaTrailer), std::ios::end);
    // The version field is framed by a 'V' at both ends, so a file that merely has a fitting size
    // is still refused.
    if (!file.read(reinterpret_cast<char*>(version), sizeof version) || version[0] != 'V' ||
        version[7] != 'V') {
        RDSK_DEVLOG(kModule, LOG_ERROR, "invalid S-Area file format");
        return false;
    }
    return true;
}

bool CRDSKev::RDSK_ExecuteSAreaUpdate(const uint8_t* key, uint32_t keyLength,
                                      const std::wstring* path, UpdateProgressCallback progress,
                                      bool versionCheck, ImageDecryptCallback /*decrypt*/) {
    if (key == nullptr || keyLength == 0 || path == nullptr || !m_securitySet) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "invalid parameter");
        return false;
    }
    // Both checks below and the version comparison use this one copy, so they judge the same
    // moment even if the cached status changes meanwhile.
    const DeviceStatusBlock current = GetStatusSnapshot();
    if (!SpecVersionAtLeast111(current)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK is not acceptable to run S-Area update");
        return false;
    }
    // The update is refused while the drive is in the unlocked or locked state.
    if (current.securityState == kSecurityUnlocked || current.securityState == kSecurityLocked) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK mode is not valid to run S-Area update");
        return false;
    }
    std::string narrow;
    std::ifstream file;
    if (ImagePath(*path, narrow)) file.open(narrow, std::ios::binary | std::ios::ate);
    if (!file.is_open() || !file.good()) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area binary file error ");
        return false;
    }

    uint32_t length = 0;
    uint8_t version[8] = {};
    if (!GetSAreaInfo(file, length, version)) return false;
    if (versionCheck &&
        std::memcmp(version, current.sAreaVersion, sizeof version) <= 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "invalid S-Area file version");
        return false;
    }

    uint32_t diskValue = 0;
    if (FillRandomBytes(&diskValue, sizeof diskValue) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Random number failure");
        return false;
    }
    // 0xFFFFFFFF is kept out of use and replaced by 0, so the value handed on lies between 0 and
    // 0xFFFFFFFE.
    if (diskValue == 0xFFFFFFFFu) diskValue = 0;

    // The write pass has to succeed before verification starts, and both get the same random
    // value. Drawing a new one in between would give the verify pass another value than the data
    // was written with.
    if (!SAreaBinaryUpdate(length, file, progress, diskValue) ||
        !SAreaVerification(length, file, progress, diskValue)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "SArea binary file write failure");
        return false;
    }
    uint8_t completeVersion[8];
    std::memcpy(completeVersion, version, sizeof completeVersion);
    // Called only after both passes succeeded, so the set is not told of a new version for an
    // image that failed to write or verify.
    if (!m_securitySet->RDSK_SetSAreaInfoComplete(completeVersion)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info failed");
        return false;
    }

    // The new S-Area state and version, read into a block of its own and
    // stored only when the read succeeded.
    DeviceStatusBlock status{};
    // A failed read here is only logged: the image is already complete, so the update still
    // returns true and the cache keeps its older status.
    if (m_securitySet->RDSK_GetCurrentStatus(&status, m_modelHolder.get()))
        StoreStatus(status, nullptr, 0);
    else
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to get currentStatus after SAreaUpdate");
    if (progress) progress(100);
    return true;
}

// Runs start, write and end in that order on the security set. It relies on
// RDSK_ExecuteSAreaUpdate having checked that m_securitySet exists.
bool CRDSKev::SAreaBinaryUpdate(uint32_t length, std::istream& file,
                                UpdateProgressCallback progress, uint32_t diskValue) {
    if (!m_securitySet->RDSK_SetSAreaInfoStart(kSAreaWriteMode, length)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info start failed");
        return false;
    }
    if (!m_securitySet->RDSK_SetSAreaInfoWrite(length, file, progress, diskValue)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info write failed");
        // A TCG drive and an M35 hold a session or write window open that
        // only the end step closes; the image still counts as not written.
        if (m_modelHolder->IsTCGModel() || m_modelHolder->GetModelIndex() == kModelM35)
            m_securitySet->RDSK_SetSAreaInfoEnd(nullptr);
        return false;
    }
    // On the normal path the end step counts: if it fails, the image is not taken as written and
    // verification does not start.
    if (!m_securitySet->RDSK_SetSAreaInfoEnd(nullptr)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info end failed");
        return false;
    }
    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area write done");
    return true;
}

// Same sequence as the write pass, but started in verify mode and with the stream compared instead
// of written. The length must be the one used for writing.
bool CRDSKev::SAreaVerification(uint32_t length, std::istream& file,
                                UpdateProgressCallback progress, uint32_t diskValue) {
    if (!m_securitySet->RDSK_SetSAreaInfoStart(kSAreaVerifyMode, length)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info start failed");
        return false;
    }
    if (!m_securitySet->RDSK_SAreaInfoVerify(length, file, progress, diskValue)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info Verify failed");
        // As after a failed write, the end step runs just to close what these models hold open.
        // Its result is ignored, because the verification has already failed.
        if (m_modelHolder->IsTCGModel() || m_modelHolder->GetModelIndex() == kModelM35)
            m_securitySet->RDSK_SetSAreaInfoEnd(nullptr);
        return false;
    }
    if (!m_securitySet->RDSK_SetSAreaInfoEnd(nullptr)) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info failed");
        return false;
    }
    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area verify done");
    return true;
}
