#pragma once

// The emulated drive's TCG Opal engine behind security protocol 01h: level-0
// discovery built from the live state, the Session Manager (Properties,
// StartSession -> SyncSession), Get and Set over the Admin SP and Locking SP
// objects and byte tables the host uses, Activate, Revert, transactions and
// EndOfSession. Its token encoder and decoder are its own small code, so a
// fault in the host's builder or parser is not mirrored here.
//
// Setting up an Opal drive in a test:
//   TcgOpalEngine engine;                      // factory fresh: SID PIN = MSID, Locking SP inactive
//   engine.SetUpOwned("sid-pin");              // or: SID PIN set, Locking SP active, Admin1 PIN = it
//   engine.SetAdminPins("password");           // Admin1 and Admin2 PIN
//   engine.SetProtection(true, false);         // MBR enabled, not done; global range locked
// and put it behind a bridge as the target of security protocol 01h:
//   EmulatorFixture rig{1};                    // or rig{0, 1} for the NVMe bridge
//   EmulatedDrive& drive = rig.Drive(0);
//   drive.AddPersonality<SatBridgePersonality>();   // SntBridgePersonality for NVMe
//   drive.SetSecurityProtocolTarget(0x01, &engine);
//   CSATProtocol protocol(&rig.osal);          // CSNTProtocol for NVMe
//   TCGDevOpal device(&protocol, drive.Handle());
// or call IfSend / IfRecv directly. Use a FakeSleeper when the engine is
// told to answer "not ready" (SetNotReadyPolls), since the host pauses between polls.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatorTargets.h"

class TcgOpalEngine : public ISecurityProtocolTarget {
public:
    // Method status codes the engine answers with.
    enum Status : uint8_t {
        kSuccess = 0x00,
        kNotAuthorized = 0x01,
        kSpBusy = 0x03,
        kInvalidParameter = 0x0C,
        kAuthorityLockedOut = 0x12,
        kFail = 0x3F,
    };

    // Life cycle states of the Locking SP.
    static constexpr uint8_t kManufacturedInactive = 0x08;
    static constexpr uint8_t kManufactured = 0x09;

    struct Config {
        uint16_t baseComId = 0x07FE;
        std::string msid = "EMULATED-MSID-7F3A9C21";
        std::string psid = "EMULATED-PSID-0000000000000000000";
        bool reportOpal2 = true;       // the Opal SSC V2.00 feature descriptor
        bool discoveryFails = false;   // the level-0 discovery receive is refused
        // Bytes of the Locking SP's DataStore table, as real drives announce it (10 MiB).
        size_t dataStoreSize = 0x00A00000;
        size_t mbrSize = 131072;       // bytes of the MBR table
        // Failed authentications of one authority before it is locked out (0: never).
        uint32_t tryLimit = 0;
        // Whether the ACEs bind the Admin authorities too (a strict drive);
        // by default an Admin of the Locking SP may set every cell.
        bool adminsBoundByAces = false;
        // The largest ComPacket the drive takes (announced in Properties);
        // a longer IF-SEND is refused.
        uint32_t maxComPacketSize = 65536;
    };

    // One exchange as the drive saw it.
    struct TraceEntry {
        bool send;                     // IF-SEND (true) or IF-RECV
        uint8_t protocol;
        uint16_t comId;
        size_t transferLength;
        bool answered;                 // IF-RECV: carried an answer (not "not ready", not empty)
    };

    // One method call the drive carried out.
    struct CallRecord {
        std::vector<uint8_t> invokingUid;
        std::vector<uint8_t> methodUid;
        uint8_t status;
    };

    TcgOpalEngine();
    explicit TcgOpalEngine(const Config& config);

    EngineResult IfSend(uint8_t protocol, uint16_t spSpecific,
                        const std::vector<uint8_t>& data) override;
    EngineResult IfRecv(uint8_t protocol, uint16_t spSpecific,
                        std::vector<uint8_t>& data) override;

    // --- Set-up helpers for tests ---
    // SID PIN set and the Locking SP activated (Admin1 PIN = the SID PIN).
    void SetUpOwned(const std::string& sidPin);
    void SetAdminPins(const std::string& pin);  // Admin1 and Admin2
    void SetUserPin(int user, const std::string& pin);  // user 1-4
    void SetUserEnabled(int user, bool enabled);
    // Password protection: MBR enabled and done; the global range read and
    // write lock enabled, and locked exactly when the MBR is not done.
    void SetProtection(bool mbrEnabled, bool mbrDone);
    // IF-RECVs answered "not ready" (OutstandingData 1, MinTransfer 0) before
    // each answer; UINT32_MAX: never ready.
    void SetNotReadyPolls(uint32_t polls) { m_notReadyPolls = polls; }
    void SetReportOpal2(bool report) { m_config.reportOpal2 = report; }
    void SetTryLimit(uint32_t limit) { m_config.tryLimit = limit; }
    void SetDiscoveryFails(bool fails) { m_config.discoveryFails = fails; }
    // The method call 'skip' calls from now (0: the next one) inside a
    // session is refused with 'status' and changes nothing.
    void FailMethodCall(uint32_t skip, uint8_t status) {
        m_failCountdown = skip + 1;
        m_failStatus = status;
    }
    // The next EndTransaction that asks for a commit is refused: the drive
    // aborts the transaction (its changes are undone) and answers the
    // EndTransaction token with status 01 in place of the host's 00.
    void AbortNextCommit() { m_abortNextCommit = true; }
    // The next answer is replaced by these raw bytes (for malformed-answer tests).
    void InjectRawAnswer(const std::vector<uint8_t>& bytes);

    // --- State views for assertions ---
    const Config& GetConfig() const { return m_config; }
    uint8_t LockingSpLifeCycle() const { return m_state.lifeCycle; }
    const std::string& SidPin() const { return m_state.sidPin; }
    const std::string& AdminPin(int admin) const;  // 1 or 2
    bool AuthorityEnabled(const std::vector<uint8_t>& authorityUid) const;
    const std::string& UserCommonName(int user) const;  // 1-4
    bool MbrEnabled() const { return m_state.mbrEnable; }
    bool MbrDone() const { return m_state.mbrDone; }
    bool ReadLockEnabled() const { return m_state.readLockEnabled; }
    bool WriteLockEnabled() const { return m_state.writeLockEnabled; }
    bool ReadLocked() const { return m_state.readLocked; }
    bool WriteLocked() const { return m_state.writeLocked; }
    std::vector<uint8_t>& DataStore() { return Mutable(m_state.dataStore); }
    std::vector<uint8_t>& Mbr() { return Mutable(m_state.mbr); }
    // Failed authentications of an authority since its last success.
    uint32_t AuthorityFailures(const std::vector<uint8_t>& authorityUid) const;
    // IF-SENDs refused for being longer than MaxComPacketSize.
    uint32_t OversizedPackets() const { return m_oversizedPackets; }
    // The drive's session structure and method calls since the last
    // ClearTrace, readable: "StartSession LockingSP Admin1", "StartTransaction",
    // "MBRControl.Set", "Commit", "Abort", "EndSession", "Properties"; a
    // refused call ends in " !" and its status in hex ("StartSession
    // LockingSP Admin1 !01").
    const std::vector<std::string>& CallNames() const { return m_callNames; }

    // A session another host opened and never ended (an application killed
    // while it held one): every StartSession meets SP_BUSY until the session
    // is ended by a STACK_RESET or a power cycle.
    void HoldForeignSession();
    // STACK_RESET requests the drive carried out (security protocol 02h).
    uint32_t StackResets() const { return m_stackResets; }

    // Power cycle or reconnect: any session ends (an open transaction is
    // aborted), a lock-enabled range comes back locked, MBR Done is cleared
    // and the failed-authentication counts start again (the C_PIN Tries
    // column is not persistent).
    void PowerCycle();
    // A state real drives show that the host's state table does not foresee:
    // the global range locked with locking enabled, but the shadow MBR disabled.
    void SetLockedWithoutShadowMbr() {
        SetProtection(false, false);
        m_state.readLockEnabled = m_state.writeLockEnabled = true;
        m_state.readLocked = m_state.writeLocked = true;
    }
    // The raw BooleanExpr value last written to an ACE (empty when never set).
    std::vector<uint8_t> AceExpression(const std::vector<uint8_t>& aceUid) const;
    // The authorities an ACE grants (authority UIDs).
    std::vector<std::vector<uint8_t>> AceAuthorities(const std::vector<uint8_t>& aceUid) const;
    bool SessionOpen() const { return m_session.open; }
    bool TransactionOpen() const { return m_transaction; }
    uint32_t SessionsStarted() const { return m_sessionsStarted; }
    // The host's properties from the last Properties call (name -> value).
    const std::map<std::string, uint64_t>& HostProperties() const { return m_hostProperties; }

    const std::vector<TraceEntry>& Trace() const { return m_trace; }
    const std::vector<CallRecord>& Calls() const { return m_calls; }
    // Every ComPacket the host sent, as sent.
    const std::vector<std::vector<uint8_t>>& SentPackets() const { return m_sentPackets; }
    void ClearTrace();

    // A value as the drive's own token reader sees it (atom, list or name).
    struct Node;

private:
    struct Authority {
        std::string pin;
        bool enabled = false;
        std::string commonName;
        uint32_t failures = 0;
    };
    struct State {
        std::string sidPin;
        uint8_t lifeCycle = kManufacturedInactive;
        std::map<uint64_t, Authority> authorities;  // keyed by UID
        bool readLockEnabled = false, writeLockEnabled = false;
        bool readLocked = false, writeLocked = false;
        bool mbrEnable = false, mbrDone = false;
        // Shared with a transaction snapshot until written (copy on write).
        std::shared_ptr<std::vector<uint8_t>> dataStore;
        std::shared_ptr<std::vector<uint8_t>> mbr;
        std::map<uint64_t, std::vector<uint64_t>> aces;  // ACE -> authorities
        std::map<uint64_t, std::vector<uint8_t>> aceExpressions;
    };
    struct Session {
        bool open = false;
        uint32_t tsn = 0, hsn = 0;
        uint64_t sp = 0;
        uint64_t authority = 0;  // the Anybody authority when unauthenticated
        bool write = false;
    };

    void FactoryReset();
    // Security protocol 02h: the ComID management requests (STACK_RESET).
    EngineResult ComIdRequest(uint16_t comId, const std::vector<uint8_t>& data);
    EngineResult ComIdResponse(uint16_t comId, std::vector<uint8_t>& data);
    // The session ends; an open transaction is aborted.
    void EndSessionState();
    std::vector<uint8_t> Discovery() const;
    void HandleComPacket(const std::vector<uint8_t>& packet);
    std::vector<uint8_t> Frame(uint32_t tsn, uint32_t hsn, const std::vector<uint8_t>& tokens) const;
    std::vector<uint8_t> SessionManagerCall(const std::vector<Node>& stream);
    std::vector<uint8_t> Properties(const Node& parameters);
    std::vector<uint8_t> StartSession(const Node& parameters);
    std::vector<uint8_t> MethodCall(const std::vector<Node>& stream, bool& closeSession);
    uint8_t Get(uint64_t object, const Node& parameters, std::vector<uint8_t>& results);
    uint8_t Set(uint64_t object, const Node& parameters);
    uint8_t Activate(uint64_t object);
    uint8_t Revert(uint64_t object);
    bool IsAdmin() const;
    bool AceAllows(uint64_t ace) const;
    Authority* FindAuthority(uint64_t uid);
    static std::string SessionTarget(const Node& parameters);
    static std::vector<uint8_t>& Mutable(std::shared_ptr<std::vector<uint8_t>>& table);

    Config m_config;
    State m_state;
    State m_snapshot;  // the state at StartTransaction
    bool m_transaction = false;
    Session m_session;
    uint32_t m_nextTsn = 0x1001;
    uint32_t m_sessionsStarted = 0;
    std::map<std::string, uint64_t> m_hostProperties;

    std::vector<uint8_t> m_pending;  // the answer waiting for IF-RECV
    bool m_hasPending = false;
    uint32_t m_notReadyPolls = 0;
    uint32_t m_notReadyLeft = 0;
    std::vector<uint8_t> m_injected;
    bool m_hasInjected = false;

    uint32_t m_oversizedPackets = 0;
    uint32_t m_failCountdown = 0;
    bool m_abortNextCommit = false;
    uint32_t m_stackResets = 0;
    // The answer of the last ComID management request, until it is read.
    std::vector<uint8_t> m_comIdAnswer;
    uint8_t m_failStatus = 0;
    std::vector<std::string> m_callNames;
    std::vector<TraceEntry> m_trace;
    std::vector<CallRecord> m_calls;
    std::vector<std::vector<uint8_t>> m_sentPackets;
};
