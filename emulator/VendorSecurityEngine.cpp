/*
 * Plays the drive side of a password and S-Area protocol carried in numbered blocks, in three
 * flavours. BlockOut and BlockIn apply injected failures, dispatch to Out or In and trace the
 * exchange. Password operations are gated by m_state: 1 after a reset, 2 without a password, 3
 * with one and unlocked, 4 locked. In the 1.1 flavours the host first reads the challenge with the
 * salt or modulus, then sends a proof made from them, so a renewed challenge makes older proofs
 * useless. S-Area transfers follow their own mode, independent of m_state.
 */
#include "emulator/VendorSecurityEngine.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/crypto/SecureWipe.h"

namespace {

// Command identifiers of the vendor block exchange, as both bridges number them.
constexpr uint32_t kUserInfoRead = 0;
constexpr uint32_t kStatusPage = 1;
constexpr uint32_t kRandomNumber = 2;
constexpr uint32_t kUserInfoWrite = 3;
constexpr uint32_t kPasswordManagement = 4;
constexpr uint32_t kSAreaControl = 5;
constexpr uint32_t kUnlock = 6;
constexpr uint32_t kFactory = 7;
constexpr uint32_t kRelink = 9;
constexpr uint32_t kSAreaWrite = 10;
constexpr uint32_t kValidate = 11;
constexpr uint32_t kSaltAndKey = 12;
constexpr uint32_t kSAreaRead = 13;
constexpr uint32_t kSAreaChallenge = 14;

constexpr size_t kBlock = 512;
constexpr size_t kField = 32;
// A 2048-bit RSA key has a modulus and ciphertexts of 2048 / 8 = 256 bytes.
constexpr size_t kCipher = 256;
constexpr size_t kMiB = 1048576;

// Built byte by byte, so neither the byte order of the machine nor the alignment of p matters: 02
// 01 00 00 gives 0102h = 258.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

void RandomFill(uint8_t* out, size_t length) {
    // RAND_bytes returns 1 only on success; throwing keeps the engine from running with a salt or
    // challenge that was never filled.
    if (RAND_bytes(out, static_cast<int>(length)) != 1)
        throw std::runtime_error("emulator: no random bytes");
}

}  // namespace

struct VendorSecurityEngine::KeyPair {
    EVP_PKEY* pkey = nullptr;
    // EVP_PKEY_free accepts null, so this also holds when key generation failed and the
    // constructor threw.
    ~KeyPair() { EVP_PKEY_free(pkey); }
};

VendorSecurityEngine::VendorSecurityEngine(Flavour flavour) : m_flavour(flavour) {
    m_specVersion = flavour == Flavour::V10 ? std::array<uint8_t, 4>{0x00, 0x00, 0x01, 0x00}
                                            : std::array<uint8_t, 4>{0x01, 0x01, 0x01, 0x00};
    m_rsaFlagByte = flavour == Flavour::V11Rsa ? 1 : 0;
    // The salt is drawn here and not by Reconnect or Unlock, which renew only the challenge.
    RandomFill(m_salt.data(), m_salt.size());
    RandomFill(m_sAreaChallenge.data(), m_sAreaChallenge.size());
    RenewChallenge();
    // Only this flavour gets a key; Modulus and Decrypt take a null m_key to mean that there is
    // none.
    if (flavour == Flavour::V11Rsa) {
        m_key = std::make_unique<KeyPair>();
        m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
        if (m_key->pkey == nullptr) throw std::runtime_error("emulator: RSA key generation failed");
    }
}

// Defined here because the unique_ptr can delete a KeyPair only where that type is complete.
VendorSecurityEngine::~VendorSecurityEngine() = default;

// --- set-up -----------------------------------------------------------------

void VendorSecurityEngine::SetFamilyTag(const std::string& tag) {
    // Clearing first keeps the tail of a longer earlier tag from showing behind a shorter one; a
    // tag that is too long is cut.
    m_familyTag.fill(0);
    std::memcpy(m_familyTag.data(), tag.data(), std::min(tag.size(), m_familyTag.size()));
}

void VendorSecurityEngine::SetUserName(const std::string& name) {
    m_userName.fill(0);
    std::memcpy(m_userName.data(), name.data(), std::min(name.size(), m_userName.size()));
}

// Sets the password directly, with no proof and from whatever state the drive is in. An empty
// password removes the current one and brings states 3 and 4 down to 2, but leaves a drive in
// state 1 there.
void VendorSecurityEngine::SetPassword(const std::string& password) {
    if (password.empty()) {
        ClearPassword();
        if (m_state > 2) m_state = 2;
        return;
    }
    // Passwords are compared as zero-padded 32-byte fields: "abc" becomes its 3 bytes and 29
    // zeros, and anything past 32 bytes is dropped.
    std::array<uint8_t, 32> field{};
    std::memcpy(field.data(), password.data(), std::min(password.size(), field.size()));
    SetPasswordField(field.data());
    m_state = 3;
}

// Models a power loss or replug: an unlocked drive with a password locks, while states 1, 2 and 4
// stay as they are. Factory mode and an open S-Area transfer end, and proofs built on the old
// challenge stop matching.
void VendorSecurityEngine::Reconnect() {
    if (m_hasPassword && m_state == 3) m_state = 4;
    m_factoryMode = false;
    m_sAreaMode = SAreaMode::Idle;
    RenewChallenge();
}

// The serial is stored zero-padded, so the field the host sends to Factory must be padded the same
// way to match.
void VendorSecurityEngine::SetResetCredentials(const std::string& serialField, uint64_t key,
                                               bool acceptZeroSerial) {
    m_resetSerial.fill(0);
    std::memcpy(m_resetSerial.data(), serialField.data(),
                std::min(serialField.size(), m_resetSerial.size()));
    m_resetKey = key;
    m_acceptZeroSerial = acceptZeroSerial;
}

void VendorSecurityEngine::SetSAreaVersion(const std::string& version8) {
    m_sAreaVersion.fill(0);
    std::memcpy(m_sAreaVersion.data(), version8.data(),
                std::min(version8.size(), m_sAreaVersion.size()));
}

// Entries for one command add up: one with 1 and a later one with 2 refuse its next three blocks.
// Only the id is matched, so both directions use up the same count.
void VendorSecurityEngine::FailCommand(uint32_t commandId, unsigned times) {
    m_failures.emplace_back(commandId, times);
}

// --- state queries ----------------------------------------------------------

std::string VendorSecurityEngine::UserName() const {
    // The name ends at the first zero byte, or fills the whole field when there is none.
    const auto end = std::find(m_userName.begin(), m_userName.end(), 0);
    return std::string(m_userName.begin(), end);
}

bool VendorSecurityEngine::PasswordIs(const std::string& password) const {
    std::array<uint8_t, 32> field{};
    std::memcpy(field.data(), password.data(), std::min(password.size(), field.size()));
    // The flag is needed because a cleared password is stored as zeros, which a zero field would
    // otherwise equal.
    return m_hasPassword && field == m_password;
}

std::string VendorSecurityEngine::SAreaVersion() const {
    return std::string(m_sAreaVersion.begin(), m_sAreaVersion.end());
}

// Returns the modulus as exactly 256 big-endian bytes, or an empty vector without a key or on
// failure. BN_bn2binpad pads on the left, so the width stays fixed for the page layout.
std::vector<uint8_t> VendorSecurityEngine::Modulus() const {
    if (!m_key) return {};
    BIGNUM* n = nullptr;
    std::vector<uint8_t> out(kCipher);
    if (EVP_PKEY_get_bn_param(m_key->pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        BN_bn2binpad(n, out.data(), static_cast<int>(out.size())) != int(kCipher))
        out.clear();
    BN_free(n);
    return out;
}

// Decrypts one 256-byte ciphertext with RSA-OAEP. SHA-256 serves both as the OAEP digest and
// inside MGF1, and the host must use the same pair or decryption fails. On failure the message
// comes back empty.
bool VendorSecurityEngine::Decrypt(const uint8_t* cipher, std::vector<uint8_t>& message) const {
    if (!m_key) return false;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, m_key->pkey, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
    // On input this is the room in the buffer, on output the real plaintext length, to which the
    // message is then cut.
    size_t length = kCipher;
    message.assign(kCipher, 0);
    ok = ok && EVP_PKEY_decrypt(ctx, message.data(), &length, cipher, kCipher) == 1;
    EVP_PKEY_CTX_free(ctx);
    message.resize(ok ? length : 0);
    return ok;
}

// Refused blocks are included, since the trace keeps each block whatever its result.
std::vector<std::vector<uint8_t>> VendorSecurityEngine::BlocksOut(uint32_t commandId) const {
    std::vector<std::vector<uint8_t>> blocks;
    for (const TraceEntry& entry : m_trace)
        if (entry.toDrive && entry.commandId == commandId) blocks.push_back(entry.block);
    return blocks;
}

size_t VendorSecurityEngine::Count(uint32_t commandId, bool toDrive) const {
    return std::count_if(m_trace.begin(), m_trace.end(), [&](const TraceEntry& entry) {
        return entry.commandId == commandId && entry.toDrive == toDrive;
    });
}

// --- the two entry points ---------------------------------------------------

EngineResult VendorSecurityEngine::BlockOut(uint32_t commandId, const std::vector<uint8_t>& block) {
    EngineResult result = EngineResult::Refused;
    bool injected = false;
    // An injected refusal skips Out, so neither the state nor the check counters change. The break
    // makes one call use up one failure, and spent entries stay in the list with a count of 0.
    for (auto& failure : m_failures)
        if (failure.first == commandId && failure.second > 0) {
            --failure.second;
            injected = true;
            break;
        }
    if (!injected) result = Out(commandId, block);
    m_trace.push_back({true, commandId, block, result});
    return result;
}

EngineResult VendorSecurityEngine::BlockIn(uint32_t commandId, std::vector<uint8_t>& block) {
    // In writes to the buffer only when it succeeds, so a refused read hands back zeros and no
    // stale bytes.
    std::fill(block.begin(), block.end(), 0);
    EngineResult result = EngineResult::Refused;
    bool injected = false;
    for (auto& failure : m_failures)
        if (failure.first == commandId && failure.second > 0) {
            --failure.second;
            injected = true;
            break;
        }
    if (!injected) result = In(commandId, block);
    m_trace.push_back({false, commandId, block, result});
    return result;
}

EngineResult VendorSecurityEngine::Out(uint32_t commandId, const std::vector<uint8_t>& block) {
    // Image pieces go first because they may have another length than the 512 bytes demanded
    // below.
    if (commandId == kSAreaWrite) return SAreaPiece(block);
    // Acknowledged without any change of state.
    if (commandId == kRelink) return EngineResult::Ok;
    if (commandId != kUserInfoWrite && commandId != kPasswordManagement &&
        commandId != kSAreaControl && commandId != kUnlock && commandId != kFactory &&
        commandId != kValidate)
        return EngineResult::InvalidCommand;
    // The handlers read at fixed offsets, the furthest being a ciphertext that ends at byte 415,
    // so this one check keeps their accesses in range.
    if (block.size() < kBlock) return EngineResult::Refused;
    switch (commandId) {
        case kUserInfoWrite:
            return UserInfoWrite(block);
        case kPasswordManagement:
            return PasswordManagement(block);
        case kSAreaControl:
            return SAreaControl(block);
        case kUnlock:
            return Unlock(block);
        case kFactory:
            return Factory(block);
        default:
            return Validate(block);
    }
}

EngineResult VendorSecurityEngine::In(uint32_t commandId, std::vector<uint8_t>& block) {
    const bool v11 = m_flavour != Flavour::V10;
    // Each page is built at full size and cut to the caller's buffer at the end, so a short buffer
    // gets only the first bytes.
    std::vector<uint8_t> page(kBlock, 0);
    switch (commandId) {
        case kUserInfoRead:
            // bytes 16-143: the master user name
            std::copy(m_userName.begin(), m_userName.end(), page.begin() + 16);
            break;
        case kStatusPage:
            // 0 security state, 4 S-Area status, 16-23 S-Area version,
            // 32-35 family tag, 36-39 spec version, 40 bit 0 RSA flag
            page[0] = m_state;
            page[4] = m_sAreaStatus;
            std::copy(m_sAreaVersion.begin(), m_sAreaVersion.end(), page.begin() + 16);
            std::copy(m_familyTag.begin(), m_familyTag.end(), page.begin() + 32);
            std::copy(m_specVersion.begin(), m_specVersion.end(), page.begin() + 36);
            page[40] = m_rsaFlagByte;
            break;
        case kRandomNumber:
            // Only the first 8 of the 32 challenge bytes are given out by this command.
            std::copy(m_challenge.begin(), m_challenge.begin() + 8, page.begin());
            break;
        case kSaltAndKey: {
            if (!v11) return EngineResult::InvalidCommand;
            // 0-31 challenge, 48-63 salt, 64-319 modulus (big-endian)
            std::copy(m_challenge.begin(), m_challenge.end(), page.begin());
            std::copy(m_salt.begin(), m_salt.end(), page.begin() + 48);
            const std::vector<uint8_t> modulus = Modulus();
            // The modulus field stays zero when the test asks for that, and also in the hash
            // flavour, which has no key.
            if (!m_zeroModulus && !modulus.empty())
                std::copy(modulus.begin(), modulus.end(), page.begin() + 64);
            break;
        }
        case kSAreaChallenge:
            if (!v11) return EngineResult::InvalidCommand;
            std::copy(m_sAreaChallenge.begin(), m_sAreaChallenge.end(), page.begin());
            break;
        case kSAreaRead: {
            // A start block of set 1.0 does not tell reading from writing, so there any open
            // transfer may read; set 1.1 needs a start for reading.
            const bool open =
                v11 ? m_sAreaMode == SAreaMode::Reading : m_sAreaMode != SAreaMode::Idle;
            if (!open) return EngineResult::Refused;
            // The position carries over between calls. An image of 1000 bytes read in 512-byte
            // blocks gives 512 bytes, then 488 bytes and 24 zeros, then only zeros.
            for (size_t i = 0; i < block.size(); ++i, ++m_sAreaReadPos)
                block[i] = m_sAreaReadPos < m_sArea.size() ? m_sArea[m_sAreaReadPos] : 0;
            return EngineResult::Ok;
        }
        default:
            return EngineResult::InvalidCommand;
    }
    std::copy(page.begin(), page.begin() + std::min(page.size(), block.size()), block.begin());
    return EngineResult::Ok;
}

// --- the operations ---------------------------------------------------------

// Block id 3: byte 0 = 1 writes the name (factory state), 2 sets the password
// (plain at 272-303, or for RSA the ciphertext of (pw || challenge) at 16-271).
EngineResult VendorSecurityEngine::UserInfoWrite(const std::vector<uint8_t>& block) {
    if (block[0] == 1) {
        // Once a password is set, the name can be written here only in factory mode; otherwise
        // PasswordManagement changes it against a proof.
        if (m_state > 2 && !m_factoryMode) return EngineResult::Refused;
        std::copy(block.begin() + 16, block.begin() + 144, m_userName.begin());
        // Only state 1 moves on; a rename in factory mode leaves a drive with a password in state
        // 3 or 4.
        if (m_state == 1) m_state = 2;
        return EngineResult::Ok;
    }
    // This sets a first password only. In states 3 and 4 it is refused, and a change has to go
    // through PasswordManagement.
    if (block[0] != 2 || m_state > 2) return EngineResult::Refused;
    if (m_flavour == Flavour::V11Rsa) {
        std::vector<std::array<uint8_t, 32>> fields;
        // A zero field is refused as a password because ProofMatches takes zeros as the proof for
        // a drive that has none.
        if (!OpenRsaBlock(block, 16, 1, fields) || AllZero(fields[0].data(), kField))
            return EngineResult::Refused;
        SetPasswordField(fields[0].data());
    } else {
        if (AllZero(&block[272], kField)) return EngineResult::Refused;
        SetPasswordField(&block[272]);
    }
    m_state = 3;
    return EngineResult::Ok;
}

// Block id 4, by byte 0. Set 1.0: 1 change (old 16-47, new 48-79), 2 delete
// (16-47), 4 name (16-143) with password (336-367). Set 1.1: 5 change, 6
// delete, 9 name, with digests or ciphertexts in place of the passwords.
EngineResult VendorSecurityEngine::PasswordManagement(const std::vector<uint8_t>& block) {
    const bool v10 = m_flavour == Flavour::V10;
    const bool rsa = m_flavour == Flavour::V11Rsa;
    const uint8_t op = block[0];
    // Each set has its own operation numbers, so one from the other set matches no branch and ends
    // in the refusal at the bottom.
    if (op == (v10 ? 1 : 5)) {  // change
        if (m_state != 3) return EngineResult::Refused;
        if (rsa) {
            std::vector<std::array<uint8_t, 32>> fields;
            // Counted by hand because CheckProof expects one field, while this ciphertext holds
            // the old password, the new one and the challenge: 3 * 32 = 96 bytes.
            ++m_passwordChecks;
            if (!OpenRsaBlock(block, 16, 2, fields) || fields[0] != m_password) {
                ++m_failedChecks;
                return EngineResult::Refused;
            }
            // The old password was right at this point, so a zero new one is refused without
            // counting as a failed check.
            if (AllZero(fields[1].data(), kField)) return EngineResult::Refused;
            SetPasswordField(fields[1].data());
            return EngineResult::Ok;
        }
        if (!CheckProof(block, 16)) return EngineResult::Refused;
        if (AllZero(&block[48], kField)) return EngineResult::Refused;
        SetPasswordField(&block[48]);
        return EngineResult::Ok;
    }
    if (op == (v10 ? 2 : 6)) {  // delete
        // A locked drive (state 4) has to be unlocked before its password can be deleted.
        if (m_state != 3) return EngineResult::Refused;
        if (!CheckProof(block, 16)) return EngineResult::Refused;
        ClearPassword();
        // Back to the state without a password; the user name is kept.
        m_state = 2;
        return EngineResult::Ok;
    }
    if (op == (v10 ? 4 : 9)) {  // name with password
        // State 2 is allowed as well: without a password the proof is a field of zeros.
        if (m_state != 2 && m_state != 3) return EngineResult::Refused;
        // The name fills bytes 16-143, so the 256-byte ciphertext goes behind it at 160-415; the
        // 32-byte proofs sit at 336-367.
        if (!CheckProof(block, rsa ? 160 : 336)) return EngineResult::Refused;
        std::copy(block.begin() + 16, block.begin() + 144, m_userName.begin());
        return EngineResult::Ok;
    }
    return EngineResult::Refused;
}

// Block id 5. Set 1.0: start carries the u64 8 at byte 4, end a u32 at 12.
// Set 1.1: byte 0 = 1 start (16-19 MiB, 32 mode), 2 end, 3 complete (48-55
// version, 56-313 info block).
EngineResult VendorSecurityEngine::SAreaControl(const std::vector<uint8_t>& block) {
    if (m_flavour == Flavour::V10) {
        if (Le64(&block[4]) == 8) {
            m_sAreaMode = SAreaMode::Writing;
            // The old image must survive this start, since the host may only want to read it;
            // SAreaPiece drops it when the first piece arrives.
            m_sAreaTruncatePending = true;
            m_sAreaReadPos = 0;
            return EngineResult::Ok;
        }
        if (!AllZero(&block[0], 12)) return EngineResult::Refused;
        m_sAreaEndValue = Le32(&block[12]);
        m_sAreaMode = SAreaMode::Idle;
        return EngineResult::Ok;
    }
    switch (block[0]) {
        case 1:
            if (block[32] == 1) {
                m_sArea.clear();
                // Widened before multiplying so that a 64-bit size_t holds the byte count: 2 MiB
                // gives 2097152.
                m_sAreaExpected = size_t(Le32(&block[16])) * kMiB;
                m_sAreaWritten = 0;
                m_sAreaWriteDone = false;
                m_sAreaCompleted = false;
                m_sAreaMode = SAreaMode::Writing;
                return EngineResult::Ok;
            }
            if (block[32] == 0) {
                m_sAreaReadPos = 0;
                m_sAreaMode = SAreaMode::Reading;
                return EngineResult::Ok;
            }
            return EngineResult::Refused;
        case 2:
            // Only the end of a write decides m_sAreaWriteDone, so a read between the end and the
            // complete block does not lose it. A short image, or an announced length of 0, does
            // not count as done.
            if (m_sAreaMode == SAreaMode::Writing)
                m_sAreaWriteDone = m_sAreaExpected > 0 && m_sAreaWritten == m_sAreaExpected;
            m_sAreaMode = SAreaMode::Idle;
            return EngineResult::Ok;
        case 3:
            // Needs a full write that has ended. The flag is cleared below, so a second complete
            // block is refused until another image has been written.
            if (!m_sAreaWriteDone || m_sAreaMode != SAreaMode::Idle) return EngineResult::Refused;
            std::copy(block.begin() + 48, block.begin() + 56, m_sAreaVersion.begin());
            m_sAreaInfo.assign(block.begin() + 56, block.begin() + 314);
            m_sAreaWriteDone = false;
            m_sAreaCompleted = true;
            return EngineResult::Ok;
        default:
            return EngineResult::Refused;
    }
}

// Block id 10: the next piece of the image, stored in order.
EngineResult VendorSecurityEngine::SAreaPiece(const std::vector<uint8_t>& block) {
    if (m_sAreaMode != SAreaMode::Writing) return EngineResult::Refused;
    if (m_flavour == Flavour::V10) {
        // Only the first piece after a start replaces the old image; later pieces append.
        if (m_sAreaTruncatePending) m_sArea.clear();
        m_sAreaTruncatePending = false;
    } else if (m_sAreaWritten + block.size() > m_sAreaExpected) {
        // A piece that would pass the announced length is refused whole, and the bytes already
        // stored stay.
        return EngineResult::Refused;
    }
    m_sArea.insert(m_sArea.end(), block.begin(), block.end());
    m_sAreaWritten += block.size();
    return EngineResult::Ok;
}

// Block id 7: byte 0 = 1 enters factory mode; 2 resets the drive when the
// serial field (16-35) and the key (64-71, little-endian) are the drive's.
EngineResult VendorSecurityEngine::Factory(const std::vector<uint8_t>& block) {
    if (block[0] == 1) {
        // Lets UserInfoWrite change the name in states 3 and 4 until a reconnect or a drive reset
        // ends the mode.
        m_factoryMode = true;
        return EngineResult::Ok;
    }
    if (block[0] != 2) return EngineResult::Refused;
    // The field must equal the stored serial, or be all zeros when the test allows that; the key
    // has to match in both cases.
    const bool serialOk =
        std::equal(m_resetSerial.begin(), m_resetSerial.end(), block.begin() + 16) ||
        (m_acceptZeroSerial && AllZero(&block[16], 20));
    if (!serialOk || Le64(&block[64]) != m_resetKey) return EngineResult::Refused;
    // The reset removes the password and the name and returns to state 1. The S-Area, the salt and
    // the challenge are left alone.
    ClearPassword();
    m_userName.fill(0);
    m_state = 1;
    m_factoryMode = false;
    ++m_factoryResets;
    return EngineResult::Ok;
}

// Block id 6: the proof at 0 (set 1.0) or 32 (set 1.1). A successful unlock
// draws the next challenge.
EngineResult VendorSecurityEngine::Unlock(const std::vector<uint8_t>& block) {
    if (!CheckProof(block, m_flavour == Flavour::V10 ? 0 : 32)) return EngineResult::Refused;
    // Only a locked drive changes state; in the others a matching proof just succeeds.
    if (m_state == 4) m_state = 3;
    // Renewed only on success, so the same block does not unlock twice in the 1.1 flavours once a
    // password is set, and after a failure the host can try again with the challenge it has.
    RenewChallenge();
    return EngineResult::Ok;
}

// Block id 11: as the unlock, without changing anything; the challenge stays
// so that the unlock that follows may repeat the same block.
EngineResult VendorSecurityEngine::Validate(const std::vector<uint8_t>& block) {
    // Counts as a password check like the unlock does, so a validate followed by an unlock adds
    // two.
    return CheckProof(block, m_flavour == Flavour::V10 ? 0 : 32) ? EngineResult::Ok
                                                                 : EngineResult::Refused;
}

// --- password proofs --------------------------------------------------------

bool VendorSecurityEngine::CheckProof(const std::vector<uint8_t>& block, size_t offset) {
    // Keeps the counters apart from the comparison, which stays const. A proof that cannot be
    // decrypted counts as failed too.
    ++m_passwordChecks;
    const bool ok = ProofMatches(block, offset);
    if (!ok) ++m_failedChecks;
    return ok;
}

bool VendorSecurityEngine::ProofMatches(const std::vector<uint8_t>& block, size_t offset) const {
    switch (m_flavour) {
        case Flavour::V10:
            // Needs no test for a missing password: ClearPassword leaves zeros, so a zero field
            // matches here by itself.
            return CRYPTO_memcmp(&block[offset], m_password.data(), kField) == 0;
        case Flavour::V11Hash: {
            // Tested first because the digest over a cleared password would not be zero.
            if (!m_hasPassword) return AllZero(&block[offset], kField);
            const std::array<uint8_t, 32> expected = ExpectedDigest();
            return CRYPTO_memcmp(&block[offset], expected.data(), kField) == 0;
        }
        case Flavour::V11Rsa: {
            if (!m_hasPassword) return AllZero(&block[offset], kCipher);
            std::vector<std::array<uint8_t, 32>> fields;
            // OpenRsaBlock must come first, since it fills fields only when it returns true.
            return OpenRsaBlock(block, offset, 1, fields) &&
                   CRYPTO_memcmp(fields[0].data(), m_password.data(), kField) == 0;
        }
    }
    return false;
}

// SHA256(SHA256(pw32 || salt16) || challenge32)
std::array<uint8_t, 32> VendorSecurityEngine::ExpectedDigest() const {
    // The sizes are exact: 32 password bytes and 16 salt bytes make 48, so a longer salt would
    // overrun this buffer.
    uint8_t inner[48];
    std::memcpy(inner, m_password.data(), kField);
    std::memcpy(inner + kField, m_salt.data(), m_salt.size());
    uint8_t outer[64];
    // The inner digest fills the first 32 bytes of outer and the challenge the other 32.
    SHA256(inner, sizeof inner, outer);
    std::memcpy(outer + kField, m_challenge.data(), kField);
    std::array<uint8_t, 32> digest{};
    SHA256(outer, sizeof outer, digest.data());
    return digest;
}

// Opens a ciphertext holding the given number of 32-byte fields followed by the current challenge.
// Callers may read out only after true, as it is left untouched otherwise.
bool VendorSecurityEngine::OpenRsaBlock(const std::vector<uint8_t>& block, size_t offset,
                                        size_t fields,
                                        std::vector<std::array<uint8_t, 32>>& out) const {
    if (offset + kCipher > block.size()) return false;
    std::vector<uint8_t> message;
    if (!Decrypt(&block[offset], message)) return false;
    // One field needs 64 bytes and two need 96, both within the 190 that OAEP with SHA-256 allows
    // for this key. The challenge at the end ties the ciphertext to the current one, so it is
    // refused after a renewal.
    const bool ok = message.size() == kField * (fields + 1) &&
                    CRYPTO_memcmp(&message[kField * fields], m_challenge.data(), kField) == 0;
    if (ok) {
        out.assign(fields, {});
        for (size_t i = 0; i < fields; ++i)
            std::memcpy(out[i].data(), &message[kField * i], kField);
    }
    // The plaintext holds passwords, so it is wiped whether or not it matched.
    SecureWipe(message.data(), message.size());
    return ok;
}

// Reads exactly 32 bytes from field and leaves m_state alone; a caller that sets a first password
// moves the state itself.
void VendorSecurityEngine::SetPasswordField(const uint8_t* field) {
    std::memcpy(m_password.data(), field, kField);
    m_hasPassword = true;
}

void VendorSecurityEngine::ClearPassword() {
    // The zeros matter beyond tidiness: the 1.0 proof compares against this field without looking
    // at the flag.
    m_password.fill(0);
    m_hasPassword = false;
}

void VendorSecurityEngine::RenewChallenge() {
    RandomFill(m_challenge.data(), m_challenge.size());
}

bool VendorSecurityEngine::AllZero(const uint8_t* bytes, size_t length) {
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}
