#pragma once

// The vendor security engine of the drive emulator: what the firmware of a
// vendor drive does with the 512-byte security blocks that reach it through
// either bridge (command identifiers 0 to 14 of the drive protocols).
//
// It models one drive: its security state (1 factory state, 2 registered,
// 3 protection on and unlocked, 4 locked), master user name, user password,
// factory mode, S-Area storage, spec version and RSA flag, and for the
// version 1.1 sets the password challenge, the salt and an RSA-2048 key pair.
// It is written from the drive's point of view, independently of the host's
// security sets; its cryptography is OpenSSL's.
//
// A wrong password or a block the drive does not accept answers
// EngineResult::Refused (the bridge turns it into its CHECK CONDITION form).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatorTargets.h"

class VendorSecurityEngine : public IVendorSecurityTarget {
public:
    // How the drive expects the user password.
    enum class Flavour {
        V10,      // plain password fields (set 1.0)
        V11Hash,  // SHA256(SHA256(pw32 || salt) || challenge) (set 1.1)
        V11Rsa,   // RSA-OAEP-SHA256 of (pw32 [|| pw32] || challenge) (set 1.1)
    };

    // One block exchange as the engine saw it.
    struct TraceEntry {
        bool toDrive;  // BlockOut (true) or BlockIn (false)
        uint32_t commandId;
        std::vector<uint8_t> block;  // what the host sent, or what the drive answered
        EngineResult result;
    };

    // A fresh drive in factory state (1) without name or password. The
    // version 1.1 flavours report spec version 1.1.1, the 1.0 flavour 1.0.0;
    // the RSA flavour makes its key pair here and sets the RSA flag.
    explicit VendorSecurityEngine(Flavour flavour);
    ~VendorSecurityEngine() override;
    VendorSecurityEngine(const VendorSecurityEngine&) = delete;
    VendorSecurityEngine& operator=(const VendorSecurityEngine&) = delete;

    EngineResult BlockOut(uint32_t commandId, const std::vector<uint8_t>& block) override;
    EngineResult BlockIn(uint32_t commandId, std::vector<uint8_t>& block) override;

    // --- set-up of the drive ------------------------------------------------
    Flavour GetFlavour() const { return m_flavour; }
    // Status page bytes 36-39 as the drive reports them.
    void SetSpecVersionBytes(const std::array<uint8_t, 4>& bytes) { m_specVersion = bytes; }
    // Status page bytes 32-35 (up to 4 characters, zero-filled).
    void SetFamilyTag(const std::string& tag);
    // Status page byte 40 bit 0, the other bits clear.
    void SetRsaFlag(bool rsa) { m_rsaFlagByte = rsa ? 1 : 0; }
    // Status page byte 40 whole, for drives that use its other bits too.
    void SetRsaFlagByte(uint8_t byte) { m_rsaFlagByte = byte; }
    void SetSecurityState(uint8_t state) { m_state = state; }
    // The name as the drive stores it (cut to 128 bytes).
    void SetUserName(const std::string& name);
    // Gives the drive a password and turns protection on (state 3), as if
    // the user had set it; an empty text removes it (state 2).
    void SetPassword(const std::string& password);
    // A drive that locks itself when it loses power: a drive with protection
    // on comes back locked; factory mode ends; a new challenge is drawn.
    void Reconnect();
    // The factory reset accepts only this 20-byte serial field (or, when
    // acceptZeroSerial, an all-zero one) together with this key.
    void SetResetCredentials(const std::string& serialField, uint64_t key, bool acceptZeroSerial);
    void SetSAreaStatus(uint8_t status) { m_sAreaStatus = status; }
    void SetSAreaVersion(const std::string& version8);
    void SetSAreaData(std::vector<uint8_t> data) { m_sArea = std::move(data); }
    // The next 'times' exchanges with this identifier are refused.
    void FailCommand(uint32_t commandId, unsigned times = 0xFFFFFFFFu);
    // The salt and key page carries an all-zero modulus.
    void SetZeroModulus(bool zero) { m_zeroModulus = zero; }

    // --- what the drive holds -----------------------------------------------
    uint8_t SecurityState() const { return m_state; }
    std::string UserName() const;  // up to the first zero, at most 128 bytes
    bool HasPassword() const { return m_hasPassword; }
    // True when the drive's password is the first 32 bytes of the text.
    bool PasswordIs(const std::string& password) const;
    bool FactoryMode() const { return m_factoryMode; }
    unsigned FactoryResets() const { return m_factoryResets; }
    const std::vector<uint8_t>& SAreaData() const { return m_sArea; }
    std::string SAreaVersion() const;
    const std::vector<uint8_t>& SAreaInfo() const { return m_sAreaInfo; }
    uint8_t SAreaStatus() const { return m_sAreaStatus; }
    bool SAreaCompleted() const { return m_sAreaCompleted; }
    // The value of the last set 1.0 S-Area end block.
    uint32_t SAreaEndValue() const { return m_sAreaEndValue; }
    // Every password check the drive made, and the ones that failed.
    unsigned PasswordChecks() const { return m_passwordChecks; }
    unsigned FailedPasswordChecks() const { return m_failedChecks; }
    const std::array<uint8_t, 32>& Challenge() const { return m_challenge; }
    const std::array<uint8_t, 16>& Salt() const { return m_salt; }
    const std::array<uint8_t, 32>& SAreaChallenge() const { return m_sAreaChallenge; }
    // The RSA modulus (256 bytes, big-endian); empty for the other flavours.
    std::vector<uint8_t> Modulus() const;
    // Decrypts a 256-byte OAEP-SHA256 block with the drive's private key.
    bool Decrypt(const uint8_t* cipher, std::vector<uint8_t>& message) const;

    // --- the trace ----------------------------------------------------------
    const std::vector<TraceEntry>& Trace() const { return m_trace; }
    void ClearTrace() { m_trace.clear(); }
    // The blocks that went to the drive with this identifier, in order.
    std::vector<std::vector<uint8_t>> BlocksOut(uint32_t commandId) const;
    // How many exchanges with this identifier in this direction were seen.
    size_t Count(uint32_t commandId, bool toDrive) const;

private:
    EngineResult Out(uint32_t commandId, const std::vector<uint8_t>& block);
    EngineResult In(uint32_t commandId, std::vector<uint8_t>& block);
    EngineResult UserInfoWrite(const std::vector<uint8_t>& block);
    EngineResult PasswordManagement(const std::vector<uint8_t>& block);
    EngineResult SAreaControl(const std::vector<uint8_t>& block);
    EngineResult SAreaPiece(const std::vector<uint8_t>& block);
    EngineResult Factory(const std::vector<uint8_t>& block);
    EngineResult Unlock(const std::vector<uint8_t>& block);
    EngineResult Validate(const std::vector<uint8_t>& block);

    // The password proof of the drive's flavour at 'offset': the plain field
    // (1.0), the salted digest (1.1 hash) or the ciphertext (1.1 RSA). With
    // no password set the drive takes only an all-zero proof.
    bool CheckProof(const std::vector<uint8_t>& block, size_t offset);
    bool ProofMatches(const std::vector<uint8_t>& block, size_t offset) const;
    std::array<uint8_t, 32> ExpectedDigest() const;
    // Decrypts the RSA block at 'offset', checks its length (32 x fields + 32)
    // and its trailing challenge, and returns the password fields.
    bool OpenRsaBlock(const std::vector<uint8_t>& block, size_t offset, size_t fields,
                      std::vector<std::array<uint8_t, 32>>& out) const;
    void SetPasswordField(const uint8_t* field);
    void ClearPassword();
    void RenewChallenge();
    static bool AllZero(const uint8_t* bytes, size_t length);

    Flavour m_flavour;
    std::array<uint8_t, 4> m_specVersion{};
    std::array<uint8_t, 4> m_familyTag{};
    uint8_t m_rsaFlagByte = 0;
    uint8_t m_state = 1;
    std::array<uint8_t, 128> m_userName{};
    std::array<uint8_t, 32> m_password{};
    bool m_hasPassword = false;
    bool m_factoryMode = false;
    unsigned m_factoryResets = 0;
    std::array<uint8_t, 20> m_resetSerial{};
    uint64_t m_resetKey = 0;
    bool m_acceptZeroSerial = false;

    std::array<uint8_t, 32> m_challenge{};
    std::array<uint8_t, 16> m_salt{};
    std::array<uint8_t, 32> m_sAreaChallenge{};
    bool m_zeroModulus = false;
    struct KeyPair;
    std::unique_ptr<KeyPair> m_key;

    // S-Area storage and the state of its write and read-back.
    uint8_t m_sAreaStatus = 0;
    std::array<uint8_t, 8> m_sAreaVersion{};
    std::vector<uint8_t> m_sAreaInfo;
    std::vector<uint8_t> m_sArea;
    enum class SAreaMode { Idle, Writing, Reading } m_sAreaMode = SAreaMode::Idle;
    bool m_sAreaTruncatePending = false;  // set 1.0: the first piece after a start starts over
    size_t m_sAreaExpected = 0;           // set 1.1: bytes announced by the start block
    size_t m_sAreaWritten = 0;
    size_t m_sAreaReadPos = 0;
    bool m_sAreaWriteDone = false;
    bool m_sAreaCompleted = false;
    uint32_t m_sAreaEndValue = 0;

    unsigned m_passwordChecks = 0;
    unsigned m_failedChecks = 0;
    std::vector<std::pair<uint32_t, unsigned>> m_failures;
    std::vector<TraceEntry> m_trace;
};
