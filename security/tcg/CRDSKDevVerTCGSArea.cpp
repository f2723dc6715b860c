// The TCG set: the S-Area write, through the vendor commands or the shadow MBR.

#include <algorithm>
#include <cstring>
#include <istream>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/TCGUidTable.h"
#include "security/tcg/TcgLe32.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"

namespace {

// Replaces the S-Area image on the drive in steps that the caller runs in order: start, write,
// end, complete. m_sAreaTransportMode picks the path: 0 sends the image by vendor commands, 1
// writes it to the shadow MBR inside a TCG transaction. Both paths keep a status byte in the
// DataStore, set to 0 at the start and to 1 on completion, so an interrupted update stays visible.
// The write step also keeps the image's info block in m_sAreaInfoBuffer, which the vendor
// completion needs later.
const char kModule[] = "RDSKLIBvTCG";

// Byte 0 of the control block selects the stage: 1 starts, 2 ends and 3 completes the update.
constexpr uint32_t kCmdSAreaControl = 5;
constexpr uint32_t kCmdSAreaChunk = 10;
// The info block is the last 258 bytes of the image file, framed by an 'S' at both ends.
constexpr uint32_t kSAreaInfoSize = 258;
constexpr size_t kDiskValueOffset = 440;  // disk-signature field of a master boot record
// The bytes of an MBR-table Set around its data (headers and tokens), as
// the chunk of 32768 - 106 bytes allows for.
constexpr uint32_t kMbrSetOverhead = 106;

}  // namespace

// With transport 0, mode 0 merely sets m_verifyOnly, and RDSK_SetSAreaInfoEnd then has no session
// to close. Any other mode opens the session and then sends the vendor start command. On success
// the session stays open until the end step.
bool CRDSKDevVerTCG::RDSK_SetSAreaInfoStart(uint8_t mode, uint32_t length) {
    if (m_sAreaTransportMode == 0) {
        if (mode == 0) {
            m_verifyOnly = 1;
            return true;
        }
        m_verifyOnly = 0;
        if (!_StartSAreaInfoViaTCG()) return false;
        if (!_StartSAreaInfoViaVUC(1, length)) {
            // The session was opened by the step before, and a caller told of a failure has no
            // reason to run the end step.
            m_tcgDevice->EndSession();
            return false;
        }
        return true;
    }
    if (m_sAreaTransportMode == 1) return _StartSAreaInfoViaTCG();
    return false;
}

bool CRDSKDevVerTCG::_StartSAreaInfoViaTCG() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (!StartAdmin1WithMsid(MsidSession::kSessionOnly, kDefaultPwReadFailedLog, __func__))
        return false;
    const uint8_t writing = 0;
    // Written in a session without a transaction, so the 0 does not depend on a later commit. If
    // the image transaction is aborted, the status still says that an update was begun.
    if (m_tcgDevice->SetDataStoreTable(&writing, RDSKDataStoreLayout::kSAreaStatusOffset, 1) !=
        TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        m_tcgDevice->EndSession();
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::_StartSAreaInfoViaVUC(uint8_t kind, uint32_t length) {
    uint8_t block[512] = {};
    block[0] = 1;
    // The length is sent in whole MiB with the remainder dropped: 134217728 bytes become 128.
    PutLe32(block + 16, length >> 20);
    block[32] = kind;
    if (Execute(kCmdSAreaControl, block, sizeof(block)) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::LoadSAreaInfoBlock(std::istream& file) {
    // An error flag left by an earlier read would make the seek fail, so the flags are cleared
    // first.
    file.clear();
    file.seekg(-static_cast<std::streamoff>(kSAreaInfoSize), std::ios::end);
    // Until the block has been read whole and found framed by 'S', none is
    // kept: the completion refuses without one.
    m_sAreaInfoBuffer.assign(kSAreaInfoSize, 0);
    if (!file || !file.read(reinterpret_cast<char*>(m_sAreaInfoBuffer.data()), kSAreaInfoSize) ||
        m_sAreaInfoBuffer.front() != 'S' || m_sAreaInfoBuffer.back() != 'S') {
        m_sAreaInfoBuffer.clear();
        return false;
    }
    return true;
}

// The info block is checked before the first chunk goes out, so an image with a bad tail changes
// nothing on the drive. Both transports require it, although only the vendor completion sends it.
bool CRDSKDevVerTCG::RDSK_SetSAreaInfoWrite(uint32_t length, std::istream& file,
                                            UpdateProgressCallback progress, uint32_t diskValue) {
    if (!LoadSAreaInfoBlock(file)) return false;
    if (m_sAreaTransportMode == 0) return _UpdateSAreaViaVUC(length, file, progress, diskValue);
    if (m_sAreaTransportMode == 1) return _UpdateSAreaViaTCG(length, file, progress, diskValue);
    return false;
}

namespace {

// The S-Area image in chunks of at most 'chunkSize' bytes, the disk value in
// the first; 'send' writes one chunk at an offset. A stream that ends before
// the image length has been read is a failure.
template <typename Send>
bool StreamSArea(uint32_t length, std::istream& file, const UpdateProgressCallback& progress,
                 uint32_t diskValue, uint32_t chunkSize, Send send) {
    // The info block was read from the end of the same stream, so the image must be rewound before
    // it is streamed. chunkSize must be above 0, or the loop below would make no progress.
    file.clear();
    file.seekg(0, std::ios::beg);
    if (length == 0) return true;
    std::vector<uint8_t> chunk(chunkSize);
    uint32_t written = 0;
    while (written < length) {
        // The last chunk carries the remainder: 100000 bytes in chunks of 32768 go out as three
        // full chunks and one of 1696, with progress reported as 32, 65, 98 and 100.
        const uint32_t size = std::min(chunkSize, length - written);
        chunk.assign(size, 0);
        file.read(reinterpret_cast<char*>(chunk.data()), size);
        if (static_cast<uint32_t>(file.gcount()) != size) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area image ends early, file pos : " << written);
            return false;
        }
        // The disk value fills bytes 440 to 443, so the first chunk must hold at least 444 bytes
        // to receive it. A shorter one is sent unchanged.
        if (written == 0 && size >= kDiskValueOffset + 4)
            PutLe32(chunk.data() + kDiskValueOffset, diskValue);
        if (!send(chunk, written)) return false;
        written += size;
        if (progress) {
            // the integer part of the single-precision percentage
            const float percent = static_cast<float>(written) / static_cast<float>(length) * 100.0f;
            progress(static_cast<unsigned>(percent));
        }
    }
    return true;
}

}  // namespace

bool CRDSKDevVerTCG::_UpdateSAreaViaVUC(uint32_t length, std::istream& file,
                                        const UpdateProgressCallback& progress,
                                        uint32_t diskValue) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    return StreamSArea(
        length, file, progress, diskValue, m_sAreaChunkSize,
        [this](std::vector<uint8_t>& chunk, uint32_t position) {
            if (Execute(kCmdSAreaChunk, chunk.data(), static_cast<uint32_t>(chunk.size())) != 0) {
                RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area write failed, file pos : " << position);
                return false;
            }
            return true;
        });
}

// Picks the largest data size whose Set still fits the drive's packet limit, but never more than
// the configured chunk less the overhead. A limit of 10000 rounds down to 19 blocks, or 9728
// bytes, and leaves 9622 for data. A limit below 512, including the 0 used without a device,
// counts as unknown and gives the configured size. m_sAreaChunkSize must exceed 106.
uint32_t CRDSKDevVerTCG::MbrChunkSize() const {
    const uint32_t chunk = m_sAreaChunkSize - kMbrSetOverhead;
    const uint64_t maxComPacket =
        m_tcgDevice ? m_tcgDevice->GetTPerProperty("MaxComPacketSize") : 0;
    // The transfer is rounded up to whole 512-byte blocks.
    const uint64_t usable = maxComPacket / 512 * 512;
    if (usable <= kMbrSetOverhead || usable - kMbrSetOverhead >= chunk) return chunk;
    return static_cast<uint32_t>(usable - kMbrSetOverhead);
}

// Relies on the session opened by the start step. The whole image is one transaction, so a failed
// chunk or a short file does not leave a half-written shadow MBR.
bool CRDSKDevVerTCG::_UpdateSAreaViaTCG(uint32_t length, std::istream& file,
                                        const UpdateProgressCallback& progress,
                                        uint32_t diskValue) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->StartTransaction() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to start transaction");
        return false;
    }
    const bool ok = StreamSArea(
        length, file, progress, diskValue, MbrChunkSize(),
        [this](std::vector<uint8_t>& chunk, uint32_t position) {
            if (m_tcgDevice->SetMBRTable(chunk, position) != TCGDevBase::kStatusSuccess) {
                RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to SetMBRTable");
                return false;
            }
            return true;
        });
    // 0 commits and 1 aborts. The call is made on both paths because an open transaction must be
    // closed before the session goes on. Its status matters only for a commit, since after a
    // failed stream the result is false anyway.
    const uint32_t ended = m_tcgDevice->EndTransaction(ok ? 0 : 1);
    if (ok && ended != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to commit transaction: " << ended);
        return false;
    }
    return ok;
}

bool CRDSKDevVerTCG::RDSK_SAreaInfoVerify(uint32_t, std::istream&, UpdateProgressCallback,
                                          uint32_t) {
    if (m_sAreaTransportMode > 1) return false;
    // Nothing is read back: the caller must not take this for a verification.
    RDSK_DEVLOG(kModule, LOG_INFO, "S-Area verification is not supported by this set");
    return true;
}

bool CRDSKDevVerTCG::RDSK_SetSAreaInfoEnd(const uint32_t*) {
    if (m_sAreaTransportMode == 0) {
        if (m_verifyOnly != 0) return true;
        // Both results are taken before they are combined, so the session is closed even when the
        // vendor end command fails.
        const bool ended = _EndSAreaInfoViaVUC();
        const bool closed = _EndSAreaInfoViaTCG();
        return ended && closed;
    }
    if (m_sAreaTransportMode == 1) return _EndSAreaInfoViaTCG();
    return false;
}

bool CRDSKDevVerTCG::_EndSAreaInfoViaVUC() {
    uint8_t block[512] = {};
    block[0] = 2;
    if (Execute(kCmdSAreaControl, block, sizeof(block)) != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::_EndSAreaInfoViaTCG() {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (m_tcgDevice->EndSession() != TCGDevBase::kStatusSuccess) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to close session");
        return false;
    }
    return true;
}

// The vendor completion comes first, and && keeps the DataStore from being marked complete if it
// fails. Run this after the end step, because the TCG part opens a session of its own.
bool CRDSKDevVerTCG::RDSK_SetSAreaInfoComplete(const uint8_t* version) {
    if (m_sAreaTransportMode == 0)
        return _CompleteSAreaInfoViaVUC(version) && _CompleteSAreaInfoViaTCG(version);
    if (m_sAreaTransportMode == 1) return _CompleteSAreaInfoViaTCG(version);
    return false;
}

bool CRDSKDevVerTCG::_CompleteSAreaInfoViaVUC(const uint8_t* version) {
    if (version == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
        return false;
    }
    // Only the info block of an image that was loaded is sent.
    if (m_sAreaInfoBuffer.size() != kSAreaInfoSize) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "S-Area info is not loaded");
        return false;
    }
    uint8_t block[512] = {};
    block[0] = 3;
    std::memcpy(block + 48, version, 8);
    // The version takes bytes 48 to 55 and the info block 56 to 313, well within the 512-byte
    // block. The caller's version must point to at least 8 bytes.
    std::memcpy(block + 56, m_sAreaInfoBuffer.data(), kSAreaInfoSize);
    const int result = Execute(kCmdSAreaControl, block, sizeof(block));
    // Wiped before the result is looked at, so the copy is cleared on failure as well.
    SecureWipe(block, sizeof(block));
    if (result != 0) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "command failed");
        return false;
    }
    return true;
}

bool CRDSKDevVerTCG::_CompleteSAreaInfoViaTCG(const uint8_t* version) {
    if (!m_tcgDevice) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "TCG Device is null");
        return false;
    }
    if (version == nullptr) {
        RDSK_DEVLOG(kModule, LOG_ERROR, "RDSK spec version failed");
        return false;
    }
    // Status and version are written in one transaction, so the drive cannot show a completed
    // update next to the version of the previous image.
    if (!StartAdmin1WithMsid(MsidSession::kWithTransaction, kDefaultPwReadFailedLog, __func__))
        return false;
    bool ok = false;
    const uint8_t complete = 1;
    if (m_tcgDevice->SetDataStoreTable(&complete, RDSKDataStoreLayout::kSAreaStatusOffset, 1) !=
        TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set sarea status");
    else if (m_tcgDevice->SetDataStoreTable(version, RDSKDataStoreLayout::kSAreaVersionOffset, 8) !=
             TCGDevBase::kStatusSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "failed to set sarea version");
    else
        ok = true;
    ok = FinishTransaction(ok);
    return ok;
}

// Reports success and leaves the vector as the caller passed it; no key is calculated.
bool CRDSKDevVerTCG::RDSK_CalculateSAreaWriteAuthKey(std::vector<uint8_t>&) {
    return true;
}

// Sends nothing and reports failure in each case.
bool CRDSKDevVerTCG::RDSK_VUEnableCommand() {
    return false;
}
