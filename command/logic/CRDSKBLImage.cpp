// Image writes, NVMe pass-through and the telemetry read. These write no log
// line of their own; the drive object logs its reasons.
#include <cstdio>

#include "command/logic/CRDSKBL.h"
#include "device/drive/CRDSKev.h"
#include "security/vendor/DeviceStatusBlock.h"
#include "support/clock/Sleeper.h"
#include "support/container/RDSKFileEncryptor.h"
#include "support/crypto/SecureWipe.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"

namespace {
// The package key is always 32 bytes.
const uint32_t kPackageKeyLength = 32;
const int kImageAttempts = 2;
// Slept after each failed attempt, the last one included, so two failures add 1000 ms to the call.
const uint32_t kImageRetryPauseMs = 500;
// An NVMe submission entry is 16 dwords, 64 bytes, and a completion entry 4 dwords, 16 bytes.
const size_t kSubmissionDwords = 16;
const size_t kCompletionDwords = 4;

// Writes the lowest byte first whatever the byte order of the host: 0x12345678 at dword 10 fills
// bytes 40 to 43 with 78 56 34 12. There is no bounds test, so the entry must already be large
// enough.
void PutDword(std::vector<uint8_t>& entry, size_t dword, uint32_t value) {
    for (size_t b = 0; b < 4; ++b) entry[dword * 4 + b] = static_cast<uint8_t>(value >> (8 * b));
}

uint32_t GetDword(const std::vector<uint8_t>& entry, size_t dword) {
    uint32_t value = 0;
    // The cast comes before the shift because a plain byte would be promoted to a signed int, and
    // a byte of 0x80 or more shifted by 24 would reach its sign bit.
    for (size_t b = 0; b < 4; ++b) value |= uint32_t(entry[dword * 4 + b]) << (8 * b);
    return value;
}

// Wipes the key bytes when the operation ends, on every path.
struct KeyBuffer {
    std::vector<uint8_t> bytes;
    ~KeyBuffer() { SecureWipe(bytes); }
};
}  // namespace

// Makes every check that needs no change to the drive first, then takes the disk offline, then
// writes with up to two attempts. A bad command or key is therefore refused while the disk is
// still untouched.
int32_t CRDSKBL::ExecuteImageUpdate(int32_t commandId, uint16_t index, const std::string& key,
                                    uint32_t keyLength, const std::string& path,
                                    ProgressFunction progress) {
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) return OPR_FAILED;
    const int32_t state = drive->GetSecurityState();
    // A drive in either of these states is refused before its key is looked at. The code is the
    // same as after two failed writes, so a caller can't tell the two cases apart by it.
    if (state == kSecurityUnlocked || state == kSecurityLocked) return OPR_IMAGE_REFUSED;
    // Leaves exactly three commands, which is why the default branch of the switch below can stand
    // for the S-Area update.
    if (commandId != CMD_BBFW_UPDATE && commandId != CMD_FW_UPDATE &&
        commandId != CMD_SAREA_UPDATE)
        return OPR_FAILED;

    KeyBuffer keyBytes;
    if (commandId == CMD_SAREA_UPDATE) {
        // An S-Area image is not encrypted; the drive operation only wants a key present.
        keyBytes.bytes.assign(kPackageKeyLength, 0);
    } else {
        // Encrypted images need the whole package key, and nothing else.
        Base64Decode(key, keyBytes.bytes);
        // keyLength counts decoded bytes, not characters: a 32-byte key is 44 characters of padded
        // Base64, and the caller must still pass 32. The size test also catches text that decoded
        // to too few or too many bytes.
        if (key.empty() || keyLength != kPackageKeyLength ||
            keyBytes.bytes.size() != kPackageKeyLength)
            return OPR_FAILED;
    }

    if (!OfflineDiskAndWait(drive, OfflinePurpose::ImageWrite)) return OPR_OFFLINE_FAILED;

    RDSKFileEncryptor reader;
    // Holds the reader by reference, so the reader must outlive each drive call that may use the
    // callback. Both live until the function returns, across the two attempts.
    ImageDecryptCallback decrypt = [&reader](std::vector<uint8_t>& plain, uint32_t& plainLength,
                                             const uint8_t* k, uint32_t kLength,
                                             const std::wstring& file) {
        return reader.DecryptFileToBuffer(plain, plainLength, k, kLength, file);
    };
    UpdateProgressCallback driveProgress;
    // Without a progress function driveProgress stays empty, so the drive operation can see that
    // there is none instead of getting a wrapper around nothing.
    if (progress) driveProgress = [progress](unsigned percent) { progress(percent); };
    const uint32_t length = static_cast<uint32_t>(keyBytes.bytes.size());
    for (int attempt = 0; attempt < kImageAttempts; ++attempt) {
        const std::wstring widePath = ToWideString(path);
        bool written = false;
        switch (commandId) {
            case CMD_BBFW_UPDATE:
                written = drive->RDSK_ExecuteBBFWUpdate(keyBytes.bytes.data(), length, &widePath,
                                                        driveProgress, true, decrypt);
                break;
            case CMD_FW_UPDATE:
                written = drive->RDSK_ExecuteDeviceFWUpdate(
                    keyBytes.bytes.data(), length, &widePath, driveProgress, false, decrypt);
                break;
            default:
                // The empty last argument takes the place of the decrypt callback, since this
                // image is not encrypted.
                written = drive->RDSK_ExecuteSAreaUpdate(keyBytes.bytes.data(), length,
                                                         &widePath, driveProgress, true, {});
                break;
        }
        if (written) return OPR_OK;
        SleepMs(kImageRetryPauseMs);
    }
    return OPR_IMAGE_REFUSED;
}

// Builds the submission entry from the caller's dwords, lets the drive object send it, then prints
// the completion and judges its status. Dwords 2 to 9, which hold the metadata and data pointers,
// stay zero here; the caller has no parameter for them.
int32_t CRDSKBL::SendNVMePassThrough(uint16_t index, int32_t direction, uint32_t dataSize,
                                     const std::string& path, uint32_t cdw0, uint32_t cdw1,
                                     uint32_t cdw10, uint32_t cdw11, uint32_t cdw12,
                                     uint32_t cdw13, uint32_t cdw14, uint32_t cdw15) {
    std::vector<uint8_t> submission(kSubmissionDwords * 4, 0);
    std::vector<uint8_t> completion(kCompletionDwords * 4, 0);
    PutDword(submission, 0, cdw0);
    PutDword(submission, 1, cdw1);
    const uint32_t tail[] = {cdw10, cdw11, cdw12, cdw13, cdw14, cdw15};
    // Entry i lands at dword 10 + i, so cdw10 goes to bytes 40 to 43 and cdw15 to bytes 60 to 63.
    for (size_t i = 0; i < 6; ++i) PutDword(submission, 10 + i, tail[i]);
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) return OPR_FAILED;
    // The size is tested again after the call because the drive object gets the vector itself, and
    // GetDword would read past the end of a shorter one.
    if (!drive->RDSK_SendNVMeCmd(direction, ToWideString(path), dataSize, submission, completion) ||
        completion.size() < kCompletionDwords * 4)
        return OPR_FAILED;
    uint32_t dw[kCompletionDwords];
    for (size_t i = 0; i < kCompletionDwords; ++i) dw[i] = GetDword(completion, i);
    // Bit 16 is the phase tag and stays out of both fields; the code is bits 17 to 24 and the type
    // bits 25 to 27. For 0x02040000 the first shift gives 0x102, masked to code 0x02, and the
    // second gives type 1.
    const unsigned statusCode = (dw[3] >> 17) & 0xFF;
    const unsigned statusType = (dw[3] >> 25) & 7;
    // Printed before the status is judged, so the output is there for a command that completed
    // with an error too.
    std::printf("CQE DW 0        : 0x%08x\n", dw[0]);
    std::printf("CQE DW 1        : 0x%08x\n", dw[1]);
    std::printf("CQE DW 2        : 0x%08x\n", dw[2]);
    std::printf("CQE DW 3        : 0x%08x\n", dw[3]);
    std::printf("Status Code     : 0x%x\n", statusCode);
    std::printf("Status Code Type: 0x%x\n", statusType);
    std::fflush(stdout);
    // A command the drive completed with an error status has failed.
    return statusCode == 0 && statusType == 0 ? OPR_OK : OPR_FAILED;
}

int32_t CRDSKBL::RunDeviceFileOperation(uint16_t index, const std::string& path) {
    CRDSKev* drive = DriveAt(index);
    if (drive == nullptr) return OPR_FAILED;
    return drive->RDSK_GetTelemetry(ToWideString(path)) ? OPR_OK : OPR_FAILED;
}
