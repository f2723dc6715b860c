/*
 * Acts as the drive side of an image upload. A start block opens the upload and drops the previous
 * image, chunk commands append in the order they arrive, an end block closes it, and a complete
 * block then stores the version and info. Chunks and the end need an open upload, while the
 * complete block needs a closed one.
 */
#include "emulator/TcgSAreaStore.h"

#include <algorithm>

EngineResult TcgSAreaStore::BlockOut(uint32_t commandId, const std::vector<uint8_t>& block) {
    if (commandId == kCmdControl) {
        if (block.size() != 512) return EngineResult::Refused;
        const uint8_t kind = block[0];
        m_controls.push_back(kind);
        // The kind is recorded before this test, so Controls() lists refused blocks too.
        if (kind == m_failControl) return EngineResult::Refused;
        switch (kind) {
            case 1:
                m_announcedMiB = uint32_t(block[16]) | uint32_t(block[17]) << 8 |
                                 uint32_t(block[18]) << 16 | uint32_t(block[19]) << 24;
                m_startKind = block[32];
                m_image.clear();
                m_chunkSizes.clear();
                m_writing = true;
                m_completed = false;
                return EngineResult::Ok;
            case 2:
                if (!m_writing) return EngineResult::Refused;
                m_writing = false;
                return EngineResult::Ok;
            case 3:
                if (m_writing) return EngineResult::Refused;
                std::copy_n(block.begin() + 48, 8, m_version.begin());
                m_info.assign(block.begin() + 56, block.begin() + 56 + 258);
                m_completed = true;
                return EngineResult::Ok;
            default:
                return EngineResult::Refused;
        }
    }
    if (commandId == kCmdChunk) {
        // Chunks only between a start and its end, never past the announced length.
        if (!m_writing) return EngineResult::Refused;
        // The count of stored chunks is the index of the arriving one. A refused chunk is not
        // counted, so a retry meets the same refusal.
        if (m_chunkSizes.size() == m_failChunk) return EngineResult::Refused;
        // With 1 MiB announced the limit is 1 << 20 = 1048576 bytes: 16 chunks of 65536 fit, a
        // 17th is refused.
        if (m_image.size() + block.size() > size_t(m_announcedMiB) << 20)
            return EngineResult::Refused;
        m_chunkSizes.push_back(uint32_t(block.size()));
        m_image.insert(m_image.end(), block.begin(), block.end());
        return EngineResult::Ok;
    }
    return EngineResult::InvalidCommand;
}

EngineResult TcgSAreaStore::BlockIn(uint32_t, std::vector<uint8_t>&) {
    return EngineResult::InvalidCommand;
}
