/*
 * Emulates the TPer of a self-encrypting drive that speaks the TCG Opal protocol. IfSend passes a
 * ComPacket to HandleComPacket, which checks its framing, parses the tokens, runs the session
 * manager call or method, and leaves a framed answer in m_pending for a later IfRecv. All security
 * settings live in m_state, which is replaced or rolled back as a whole to give transactions and
 * all-or-nothing Set calls. One session can be open at a time, and a host must start it before it
 * calls Get, Set, Activate or Revert. Set-up helpers and trace records let tests prepare a drive
 * and inspect the traffic.
 */
#include "emulator/TcgOpalEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// ---- UIDs, as the drive knows them (wire order folded into 64 bits) ----
constexpr uint64_t kSmUid = 0x00000000000000FFull;
constexpr uint64_t kPropertiesMethod = 0x000000000000FF01ull;
constexpr uint64_t kStartSessionMethod = 0x000000000000FF02ull;
constexpr uint64_t kSyncSessionMethod = 0x000000000000FF03ull;
constexpr uint64_t kGetMethod = 0x0000000600000016ull;
constexpr uint64_t kSetMethod = 0x0000000600000017ull;
constexpr uint64_t kRevertMethod = 0x0000000600000202ull;
constexpr uint64_t kActivateMethod = 0x0000000600000203ull;

constexpr uint64_t kAdminSp = 0x0000020500000001ull;
constexpr uint64_t kLockingSp = 0x0000020500000002ull;

constexpr uint64_t kAnybody = 0x0000000900000001ull;
constexpr uint64_t kAdminsClass = 0x0000000900000002ull;
constexpr uint64_t kSid = 0x0000000900000006ull;
constexpr uint64_t kPsid = 0x000000090001FF01ull;
constexpr uint64_t kAdmin1 = 0x0000000900010001ull;
constexpr uint64_t kAdmin2 = 0x0000000900010002ull;
constexpr uint64_t kUser1 = 0x0000000900030001ull;  // User n: kUser1 + n - 1

constexpr uint64_t kCPinMsid = 0x0000000B00008402ull;
constexpr uint64_t kCPinSid = 0x0000000B00000001ull;
constexpr uint64_t kCPinAdmin1 = 0x0000000B00010001ull;
constexpr uint64_t kCPinAdmin2 = 0x0000000B00010002ull;

constexpr uint64_t kGlobalRange = 0x0000080200000001ull;
constexpr uint64_t kMbrControl = 0x0000080300000001ull;
constexpr uint64_t kMbrTable = 0x0000080400000000ull;
constexpr uint64_t kDataStoreTable = 0x0000100100000000ull;

constexpr uint64_t kAceRdLocked = 0x000000080003E000ull;
constexpr uint64_t kAceWrLocked = 0x000000080003E800ull;
constexpr uint64_t kAceDoneToDor = 0x000000080003F801ull;
constexpr uint64_t kAceDataStoreGetAll = 0x000000080003FC00ull;
constexpr uint64_t kAceUser1CommonName = 0x0000000800044001ull;  // User n: + n - 1
constexpr uint64_t kAceAuthorityGetAll = 0x0000000800039000ull;

// Half-UIDs stand as 4-byte names inside the BooleanExpr of an ACE. Get writes the first of them,
// Set accepts both.
constexpr uint32_t kHalfAuthorityRef = 0x00000C05u;
constexpr uint32_t kHalfBooleanAce = 0x0000040Eu;

// Readable names of the objects and methods, for the call sequence of tests.
std::string UidName(uint64_t uid) {
    static const std::pair<uint64_t, const char*> kNames[] = {
        {kSmUid, "SessionManager"}, {kAdminSp, "AdminSP"}, {kLockingSp, "LockingSP"},
        {kAnybody, "Anybody"}, {kSid, "SID"}, {kPsid, "PSID"}, {kAdmin1, "Admin1"},
        {kAdmin2, "Admin2"}, {kUser1, "User1"}, {kUser1 + 1, "User2"}, {kUser1 + 2, "User3"},
        {kUser1 + 3, "User4"}, {kCPinMsid, "C_PIN_MSID"}, {kCPinSid, "C_PIN_SID"},
        {kCPinAdmin1, "C_PIN_Admin1"}, {kCPinAdmin2, "C_PIN_Admin2"},
        {kGlobalRange, "GlobalRange"}, {kMbrControl, "MBRControl"}, {kMbrTable, "MBR"},
        {kDataStoreTable, "DataStore"}, {kAceRdLocked, "ACE_RdLocked"},
        {kAceWrLocked, "ACE_WrLocked"}, {kAceDoneToDor, "ACE_DoneToDOR"},
        {kAceDataStoreGetAll, "ACE_DataStore_Get_All"},
        {kAceUser1CommonName, "ACE_User1_CommonName"},
        {kAceUser1CommonName + 1, "ACE_User2_CommonName"},
        {kAceUser1CommonName + 2, "ACE_User3_CommonName"},
        {kAceUser1CommonName + 3, "ACE_User4_CommonName"},
        {kAceAuthorityGetAll, "ACE_Authority_Get_All"}, {kGetMethod, "Get"},
        {kSetMethod, "Set"}, {kRevertMethod, "Revert"}, {kActivateMethod, "Activate"},
        {kPropertiesMethod, "Properties"}, {kStartSessionMethod, "StartSession"},
    };
    // The first match wins. An unknown UID falls through to its 16 hex digits, so a trace entry
    // still identifies the object.
    for (const auto& entry : kNames)
        if (entry.first == uid) return entry.second;
    char text[24];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(uid));
    return text;
}

// Marks failures in the trace: status 01h turns "X" into "X !01", while status 0 leaves the name
// bare.
std::string WithStatus(std::string name, uint8_t status) {
    if (status == 0) return name;
    char text[8];
    std::snprintf(text, sizeof(text), " !%02X", status);
    return name + text;
}

// Folds big-endian bytes into one integer that can be compared and used as a map key. Short input
// reads as if it had leading zeros, and of long input the last 8 bytes remain, so the size must be
// checked wherever an exact UID is needed.
uint64_t FoldUid(const std::vector<uint8_t>& bytes) {
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

std::vector<uint8_t> UnfoldUid(uint64_t uid) {
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(uid >> (8 * (7 - i)));
    return bytes;
}

uint32_t Read32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Write32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ---- The drive's own token writer ----
class Writer {
public:
    // The writer methods append to 'out' and return the object, so a chain of calls reads in wire
    // order. Apart from NamedUint and StatusList, they leave it to the caller to write the closing
    // token of a list or name.
    Writer& Control(uint8_t token) {
        out.push_back(token);
        return *this;
    }
    // Smallest encoding: tiny below 64, else a short atom of 1, 2, 4 or 8 bytes.
    Writer& Uint(uint64_t v) {
        if (v < 64) return Control(static_cast<uint8_t>(v));
        // 300 is 012Ch and becomes 82 01 2C. Widths of 3, 5, 6 and 7 bytes are rounded up, so
        // 70000 takes 4 bytes.
        int n = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x100000000ull ? 4 : 8;
        out.push_back(static_cast<uint8_t>(0x80 | n));
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // A 4-byte short atom whatever the value (as some drives send session numbers).
    Writer& Uint4(uint32_t v) {
        out.push_back(0x84);
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer& Bytes(const uint8_t* data, size_t n) {
        // The header form follows from the length: 8 bytes get A8, 32 bytes get D0 20, and 2048
        // bytes get E2 00 08 00. The medium form has 11 length bits and so ends at 2047.
        if (n < 16) {
            out.push_back(static_cast<uint8_t>(0xA0 | n));
        } else if (n < 2048) {
            out.push_back(static_cast<uint8_t>(0xD0 | (n >> 8)));
            out.push_back(static_cast<uint8_t>(n));
        } else {
            out.push_back(0xE2);
            out.push_back(static_cast<uint8_t>(n >> 16));
            out.push_back(static_cast<uint8_t>(n >> 8));
            out.push_back(static_cast<uint8_t>(n));
        }
        out.insert(out.end(), data, data + n);
        return *this;
    }
    Writer& Bytes(const std::string& s) {
        return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    Writer& Bytes(const std::vector<uint8_t>& v) { return Bytes(v.data(), v.size()); }
    Writer& Uid(uint64_t uid) {
        std::vector<uint8_t> b = UnfoldUid(uid);
        return Bytes(b.data(), b.size());
    }
    Writer& Raw(const std::vector<uint8_t>& v) {
        out.insert(out.end(), v.begin(), v.end());
        return *this;
    }
    Writer& NamedUint(uint64_t name, uint64_t value) {
        return Control(0xF2).Uint(name).Uint(value).Control(0xF3);
    }
    Writer& StatusList(uint8_t status) {
        // Ends a call with end-of-data and a three-item list; success is F9 F0 00 00 00 F1.
        return Control(0xF9).Control(0xF0).Uint(status).Uint(0).Uint(0).Control(0xF1);
    }
    std::vector<uint8_t> out;
};

}  // namespace

// ---- The drive's own token reader: atoms and nested lists and names ----
struct TcgOpalEngine::Node {
    // The kind decides which of the fields below carry meaning. Code has to test it before it
    // reads value, bytes or children.
    enum Kind { kUint, kSigned, kBytes, kList, kName, kControl } kind = kControl;
    uint64_t value = 0;           // kUint, kControl (the token byte)
    std::vector<uint8_t> bytes;   // kBytes
    std::vector<Node> children;   // kList items; kName: name then value
    // Kept so that Set can store an ACE expression exactly as the host encoded it and Get can
    // return the same bytes.
    std::vector<uint8_t> raw;     // the encoded bytes of the whole node

    bool IsUint() const { return kind == kUint; }
    bool IsControl(uint8_t token) const { return kind == kControl && value == token; }
    // A named value of a list by its (integer) name, or null.
    const Node* Named(uint64_t name) const {
        // Both children can be indexed without a size test because ReadNode rejects a name that
        // does not have exactly two. When a name occurs twice, the first one is returned.
        for (const Node& child : children)
            if (child.kind == kName && child.children[0].IsUint() &&
                child.children[0].value == name)
                return &child.children[1];
        return nullptr;
    }
};

namespace {

using Node = TcgOpalEngine::Node;

// Reads one atom or control token at 'pos'; false when malformed.
bool ReadAtom(const uint8_t* p, size_t n, size_t& pos, Node& node) {
    // The caller must ensure pos < n, as ReadNode does. 'pos' moves forward on success and stays
    // where it was on failure.
    size_t start = pos;
    uint8_t b = p[pos];
    size_t header = 0, length = 0;
    bool isBytes = false, isSigned = false;
    if (b < 0x80) {  // tiny atom 0sdddddd
        // Signed atoms keep their bits without sign extension, and IsUint is false for them. A
        // host that sends 45h gets a kSigned node with value 5, which the methods refuse where
        // they expect an unsigned number.
        node.kind = (b & 0x40) ? Node::kSigned : Node::kUint;
        node.value = b & 0x3F;
        pos += 1;
        node.raw.assign(p + start, p + pos);
        return true;
    } else if (b < 0xC0) {  // short atom 10bsnnnn
        header = 1;
        length = b & 0x0F;
        isBytes = b & 0x20;
        isSigned = b & 0x10;
    } else if (b < 0xE0) {  // medium atom 110bsnnn nnnnnnnn
        if (n - pos < 2) return false;
        header = 2;
        // Three length bits come from the first byte and eight from the second: D0 20 is 32 bytes,
        // D1 00 is 256.
        length = (size_t(b & 0x07) << 8) | p[pos + 1];
        isBytes = b & 0x10;
        isSigned = b & 0x08;
    } else if (b < 0xF0) {  // long atom 111000bs + 3 length bytes
        if (n - pos < 4) return false;
        header = 4;
        length = (size_t(p[pos + 1]) << 16) | (size_t(p[pos + 2]) << 8) | p[pos + 3];
        isBytes = b & 0x02;
        isSigned = b & 0x01;
    } else {
        // Bytes from F0h up become control nodes of one byte. Call, end-of-data and end-of-session
        // tokens therefore sit flat in the stream, where the callers check them by position.
        node.kind = Node::kControl;
        node.value = b;
        pos += 1;
        node.raw.assign(p + start, p + pos);
        return true;
    }
    // 'pos' is below n here, so the subtraction cannot wrap. The test has to come before the
    // payload is touched, because the length was chosen by the sender.
    if (n - pos < header + length) return false;
    const uint8_t* payload = p + pos + header;
    if (isBytes) {
        node.kind = Node::kBytes;
        node.bytes.assign(payload, payload + length);
    } else {
        // The value field holds 64 bits, so a wider integer counts as malformed instead of being
        // truncated. An integer of length 0 reads as 0.
        if (length > 8) return false;
        node.kind = isSigned ? Node::kSigned : Node::kUint;
        node.value = 0;
        for (size_t i = 0; i < length; ++i) node.value = (node.value << 8) | payload[i];
    }
    pos += header + length;
    node.raw.assign(p + start, p + pos);
    return true;
}

// Reads one value (atom, list or name) with its nested contents.
bool ReadNode(const uint8_t* p, size_t n, size_t& pos, Node& node, int depth) {
    // Bounds the recursion, since nested list tokens cost the sender one byte per level. The top
    // level is 0 and level 17 is refused.
    if (depth > 16) return false;
    while (pos < n && p[pos] == 0xFF) ++pos;  // Empty tokens
    if (pos >= n) return false;
    size_t start = pos;
    if (p[pos] == 0xF0 || p[pos] == 0xF2) {
        const uint8_t close = p[pos] == 0xF0 ? 0xF1 : 0xF3;
        node.kind = p[pos] == 0xF0 ? Node::kList : Node::kName;
        ++pos;
        // Collects children until the matching closing token. A wrong closer, such as F3 inside a
        // list, is read as a control child; the list then runs on to its own closer or to the end
        // of the input, which fails.
        for (;;) {
            while (pos < n && p[pos] == 0xFF) ++pos;
            if (pos >= n) return false;
            if (p[pos] == close) {
                ++pos;
                break;
            }
            Node child;
            if (!ReadNode(p, n, pos, child, depth + 1)) return false;
            node.children.push_back(std::move(child));
        }
        // Node::Named and the methods index children[0] and children[1] of a name on the strength
        // of this test.
        if (node.kind == Node::kName && node.children.size() != 2) return false;
        node.raw.assign(p + start, p + pos);
        return true;
    }
    return ReadAtom(p, n, pos, node);
}

// Splits a payload into its top-level nodes. A method call gives six: F8, object UID, method UID,
// parameter list, F9 and status list. One malformed node fails the whole stream, and the nodes
// read before it stay in the vector, so the result has to be checked first.
bool ReadStream(const uint8_t* p, size_t n, std::vector<Node>& stream) {
    size_t pos = 0;
    while (pos < n) {
        while (pos < n && p[pos] == 0xFF) ++pos;
        // Trailing Empty tokens end the stream normally. Without this test ReadNode would find no
        // value after them and fail the packet.
        if (pos >= n) break;
        Node node;
        if (!ReadNode(p, n, pos, node, 0)) return false;
        stream.push_back(std::move(node));
    }
    return true;
}

// The 4-byte UID start of a half-UID byte sequence, or 0.
uint32_t HalfUid(const Node& node) {
    // 0 doubles as "not a half-UID"; the callers compare against non-zero constants, so it matches
    // none of them.
    if (node.kind != Node::kBytes || node.bytes.size() != 4) return 0;
    return Read32(node.bytes.data());
}

}  // namespace

TcgOpalEngine::TcgOpalEngine() : TcgOpalEngine(Config()) {}

TcgOpalEngine::TcgOpalEngine(const Config& config) : m_config(config) { FactoryReset(); }

// Used by the constructor and by Revert, so a reverted drive starts from the same state as a new
// one. The configuration, traces, counters and open session are left alone; MethodCall closes the
// session after a Revert.
void TcgOpalEngine::FactoryReset() {
    m_state = State();
    // The SID's PIN is held twice. StartSession checks the copy in the authority record, while
    // Activate and Discovery read sidPin, so code that changes one must change the other.
    m_state.sidPin = m_config.msid;
    m_state.lifeCycle = kManufacturedInactive;
    m_state.authorities[kSid] = {m_config.msid, true, "", 0};
    m_state.authorities[kPsid] = {m_config.psid, true, "", 0};
    // Admins and users start disabled with an empty PIN. StartSession tests the enabled flag
    // before it compares PINs, so the empty PIN does not open a session.
    m_state.authorities[kAdmin1] = {"", false, "", 0};
    m_state.authorities[kAdmin2] = {"", false, "", 0};
    for (int user = 0; user < 4; ++user) m_state.authorities[kUser1 + user] = {"", false, "", 0};
    // The byte tables are held by shared pointer, which lets a copy of m_state for a snapshot or a
    // Set share them instead of duplicating their contents.
    m_state.dataStore = std::make_shared<std::vector<uint8_t>>(m_config.dataStoreSize, 0);
    m_state.mbr = std::make_shared<std::vector<uint8_t>>(m_config.mbrSize, 0);
    for (uint64_t ace : {kAceRdLocked, kAceWrLocked, kAceDoneToDor, kAceDataStoreGetAll,
                         kAceAuthorityGetAll})
        m_state.aces[ace] = {kAdminsClass};
    // A user's common name may be set by the Admins and by that same user. The ACE and the
    // authority use the same offset, so offset 2 ties the ACE of User3 to User3.
    for (int user = 0; user < 4; ++user)
        m_state.aces[kAceUser1CommonName + user] = {kAdminsClass, kUser1 + uint64_t(user)};
    // A transaction open at this point must not be rolled back later, or the old state would
    // replace the factory state.
    m_transaction = false;
}

// ---------------------------------------------------------------- set-up helpers

void TcgOpalEngine::SetUpOwned(const std::string& sidPin) {
    // Produces the owned state directly, without a session: the SID has its PIN, the Locking SP is
    // active, and Admin1 is enabled with the same PIN, as after a PIN change and Activate. Other
    // settings are kept.
    m_state.sidPin = sidPin;
    m_state.authorities[kSid].pin = sidPin;
    m_state.lifeCycle = kManufactured;
    m_state.authorities[kAdmin1].pin = sidPin;
    m_state.authorities[kAdmin1].enabled = true;
}

void TcgOpalEngine::SetAdminPins(const std::string& pin) {
    m_state.authorities[kAdmin1].pin = pin;
    m_state.authorities[kAdmin2].pin = pin;
}

void TcgOpalEngine::SetUserPin(int user, const std::string& pin) {
    // Users count from 1, so user 2 is kUser1 + 1. The valid range is 1 to 4, the records that
    // FactoryReset creates.
    m_state.authorities[kUser1 + uint64_t(user - 1)].pin = pin;
}

void TcgOpalEngine::SetUserEnabled(int user, bool enabled) {
    m_state.authorities[kUser1 + uint64_t(user - 1)].enabled = enabled;
}

void TcgOpalEngine::SetProtection(bool mbrEnabled, bool mbrDone) {
    m_state.mbrEnable = mbrEnabled;
    m_state.mbrDone = mbrDone;
    // Ties range locking to the MBR flags. Enabled and not done gives a locked range, enabled and
    // done gives an unlocked range whose locking stays enabled, and disabled clears all four
    // flags.
    m_state.readLockEnabled = m_state.writeLockEnabled = mbrEnabled;
    m_state.readLocked = m_state.writeLocked = mbrEnabled && !mbrDone;
}

// Replaces the bytes of the next answer HandleComPacket produces, once. The host's command is
// still carried out, so the state can change although the host reads something else.
void TcgOpalEngine::InjectRawAnswer(const std::vector<uint8_t>& bytes) {
    m_injected = bytes;
    m_hasInjected = true;
}

const std::string& TcgOpalEngine::AdminPin(int admin) const {
    // 2 selects Admin2; any other number selects Admin1.
    return m_state.authorities.at(admin == 2 ? kAdmin2 : kAdmin1).pin;
}

bool TcgOpalEngine::AuthorityEnabled(const std::vector<uint8_t>& authorityUid) const {
    auto it = m_state.authorities.find(FoldUid(authorityUid));
    return it != m_state.authorities.end() && it->second.enabled;
}

const std::string& TcgOpalEngine::UserCommonName(int user) const {
    return m_state.authorities.at(kUser1 + uint64_t(user - 1)).commonName;
}

// Gives the encoded expression from the last Set of this ACE. It is empty for an unknown ACE and
// for one that still has its factory list; AceAuthorities reads that list.
std::vector<uint8_t> TcgOpalEngine::AceExpression(const std::vector<uint8_t>& aceUid) const {
    auto it = m_state.aceExpressions.find(FoldUid(aceUid));
    return it == m_state.aceExpressions.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<std::vector<uint8_t>> TcgOpalEngine::AceAuthorities(
    const std::vector<uint8_t>& aceUid) const {
    std::vector<std::vector<uint8_t>> result;
    auto it = m_state.aces.find(FoldUid(aceUid));
    if (it != m_state.aces.end())
        for (uint64_t authority : it->second) result.push_back(UnfoldUid(authority));
    return result;
}

// Clears the records of past traffic. Counters, the session and the drive's state are kept, so a
// test can set up a drive, clear the trace and then watch just the calls it is about.
void TcgOpalEngine::ClearTrace() {
    m_callNames.clear();
    m_trace.clear();
    m_calls.clear();
    m_sentPackets.clear();
}

// ---------------------------------------------------------------- transport

EngineResult TcgOpalEngine::IfSend(uint8_t protocol, uint16_t spSpecific,
                                   const std::vector<uint8_t>& data) {
    // Recorded before any check, so refused transfers show up too. The last field, 'answered',
    // starts false and is set where a receive delivers a real response.
    m_trace.push_back({true, protocol, spSpecific, data.size(), false});
    if (protocol == 0x02) return ComIdRequest(spSpecific, data);
    if (protocol != 0x01) return EngineResult::InvalidCommand;
    if (spSpecific != m_config.baseComId) return EngineResult::Refused;
    // A transfer longer than the announced MaxComPacketSize is refused whole.
    if (data.size() > m_config.maxComPacketSize) {
        ++m_oversizedPackets;
        return EngineResult::Refused;
    }
    // Ok means the transfer was accepted, not that the command succeeded. When HandleComPacket
    // drops a malformed packet, the host learns of it from the empty ComPacket of its next
    // receive.
    m_sentPackets.push_back(data);
    HandleComPacket(data);
    return EngineResult::Ok;
}

EngineResult TcgOpalEngine::IfRecv(uint8_t protocol, uint16_t spSpecific,
                                   std::vector<uint8_t>& data) {
    m_trace.push_back({false, protocol, spSpecific, data.size(), false});
    // The buffer is cleared first, so header fields that are not set below and bytes past the
    // answer read as zero.
    std::fill(data.begin(), data.end(), 0);
    if (protocol == 0x02) return ComIdResponse(spSpecific, data);
    if (protocol != 0x01) return EngineResult::InvalidCommand;

    if (spSpecific == 0x0001) {  // level-0 discovery
        if (m_config.discoveryFails) return EngineResult::Refused;
        std::vector<uint8_t> answer = Discovery();
        // A receive shorter than the discovery data gets its beginning without an error. The first
        // four bytes give the length, so the host can see that more exists.
        std::copy_n(answer.begin(), std::min(answer.size(), data.size()), data.begin());
        m_trace.back().answered = true;
        return EngineResult::Ok;
    }
    if (spSpecific != m_config.baseComId) return EngineResult::Refused;
    if (data.size() < 20) return EngineResult::Refused;

    // ComPacket header: bytes 4-5 ComID, 8-11 OutstandingData, 12-15
    // MinTransfer, 16-19 length.
    data[4] = uint8_t(m_config.baseComId >> 8);
    data[5] = uint8_t(m_config.baseComId);
    if (!m_hasPending) return EngineResult::Ok;  // nothing to say: an empty ComPacket
    // Simulates a slow drive: OutstandingData 1 with length 0 tells the host to ask again. With 2
    // left, two receives report this and the third delivers the answer. UINT32_MAX is not counted
    // down, so the answer stays withheld.
    if (m_notReadyLeft > 0) {
        if (m_notReadyLeft != UINT32_MAX) --m_notReadyLeft;
        Write32(&data[8], 1);
        return EngineResult::Ok;
    }
    if (m_pending.size() > data.size()) {
        // Too small a receive: say how much is needed and keep the answer.
        Write32(&data[8], uint32_t(m_pending.size()));
        Write32(&data[12], uint32_t(m_pending.size()));
        return EngineResult::Ok;
    }
    std::copy(m_pending.begin(), m_pending.end(), data.begin());
    // An answer is delivered once; the next receive finds an empty ComPacket until another command
    // is answered.
    m_hasPending = false;
    m_pending.clear();
    m_trace.back().answered = true;
    return EngineResult::Ok;
}

// Has to be called before a write to either byte table. Without the copy, a write inside a
// transaction would change the snapshot as well, and an abort could not undo it.
std::vector<uint8_t>& TcgOpalEngine::Mutable(std::shared_ptr<std::vector<uint8_t>>& table) {
    // A byte table shared with the transaction snapshot is copied on its first write.
    if (table.use_count() > 1) table = std::make_shared<std::vector<uint8_t>>(*table);
    return *table;
}

// Ends the session, rolls back its open transaction and drops an answer that was not collected.
// The rollback depends on m_transaction, so the flag is cleared after it. m_comIdAnswer is not
// touched; callers deal with it themselves.
void TcgOpalEngine::EndSessionState() {
    m_session = Session();
    if (m_transaction) m_state = m_snapshot;
    m_transaction = false;
    m_hasPending = false;
    m_pending.clear();
}

// Takes the single session slot in the way another host would. StartSession then answers busy
// until the session is ended, for example by STACK_RESET or PowerCycle. A session open before the
// call is ended first, with its transaction rolled back.
void TcgOpalEngine::HoldForeignSession() {
    EndSessionState();
    m_session.open = true;
    m_session.hsn = 0x0000BEEF;
    m_session.tsn = m_nextTsn++;
    m_session.sp = kLockingSp;
    m_session.authority = kAnybody;
}

// ComID management (security protocol 0x02): the request and its response
// both begin with the ComID (2 bytes), the ComID extension (2) and the
// request code (4); the response goes on with 2 reserved bytes, the
// available data length (2) and the data. STACK_RESET is request code 2;
// its data is 4 bytes, 0 for success.
EngineResult TcgOpalEngine::ComIdRequest(uint16_t comId, const std::vector<uint8_t>& data) {
    constexpr uint32_t kStackReset = 2;
    // The ComID has to match both in the protocol-specific field and in the request data. Eight
    // bytes are the least that hold the ComID, its extension and the request code.
    if (comId != m_config.baseComId || data.size() < 8) return EngineResult::Refused;
    const uint16_t named = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint32_t request = Read32(&data[4]);
    if (named != comId || request != kStackReset) return EngineResult::Refused;
    // Every session on the ComID ends and its transaction is aborted; what
    // the TPer held for the host is dropped.
    EndSessionState();
    ++m_stackResets;
    m_callNames.push_back("StackReset");
    // Twelve bytes of header and 4 of data. The data stays zero, which reports success.
    m_comIdAnswer.assign(16, 0);
    m_comIdAnswer[0] = uint8_t(comId >> 8);
    m_comIdAnswer[1] = uint8_t(comId);
    Write32(&m_comIdAnswer[4], kStackReset);
    m_comIdAnswer[11] = 4;  // available data: the 4-byte Success/Failure value, 0
    return EngineResult::Ok;
}

EngineResult TcgOpalEngine::ComIdResponse(uint16_t comId, std::vector<uint8_t>& data) {
    if (comId != m_config.baseComId || data.size() < 16) return EngineResult::Refused;
    // The response can be read once; it is cleared below, and a second read lands here.
    if (m_comIdAnswer.empty()) {
        // No response available: request code 0 and no data.
        data[0] = uint8_t(comId >> 8);
        data[1] = uint8_t(comId);
        return EngineResult::Ok;
    }
    std::copy(m_comIdAnswer.begin(), m_comIdAnswer.end(), data.begin());
    m_comIdAnswer.clear();
    m_trace.back().answered = true;
    return EngineResult::Ok;
}

void TcgOpalEngine::PowerCycle() {
    // This comes first because it may put the transaction snapshot back into m_state, which would
    // overwrite the changes made below.
    EndSessionState();
    m_comIdAnswer.clear();
    // The count of failed authentications is not kept across a power cycle.
    for (auto& entry : m_state.authorities) entry.second.failures = 0;
    // A range whose locking is enabled comes back locked, and the shadow MBR
    // is shown again until Done is set.
    if (m_state.readLockEnabled) m_state.readLocked = true;
    if (m_state.writeLockEnabled) m_state.writeLocked = true;
    m_state.mbrDone = false;
}

// Assembles the level-0 discovery data from the current state: a 48-byte header, then the
// features, each with a 4-byte head of code, version and body length that the lambda adds.
std::vector<uint8_t> TcgOpalEngine::Discovery() const {
    std::vector<uint8_t> d(48, 0);
    // header bytes 4-7: data structure version 1
    d[7] = 0x01;
    auto feature = [&d](uint16_t code, uint8_t version, std::vector<uint8_t> body) {
        d.push_back(uint8_t(code >> 8));
        d.push_back(uint8_t(code));
        d.push_back(uint8_t(version << 4));
        d.push_back(uint8_t(body.size()));
        d.insert(d.end(), body.begin(), body.end());
    };
    // TPer feature: sync supported, streaming supported
    std::vector<uint8_t> tper(12, 0);
    tper[0] = 0x11;
    feature(0x0001, 1, tper);
    // Locking feature: bit 0 supported, 1 enabled, 2 locked, 3 media
    // encryption, 4 MBR enabled, 5 MBR done
    std::vector<uint8_t> locking(12, 0);
    // A lock flag counts when its enable flag is set too. A range with readLocked set but locking
    // disabled is reported as unlocked.
    const bool locked = (m_state.readLockEnabled && m_state.readLocked) ||
                        (m_state.writeLockEnabled && m_state.writeLocked);
    // An active, locked drive that shows its shadow MBR reports 1Fh (01 + 02 + 04 + 08 + 10).
    // After an unlock with Done set it reports 3Bh.
    locking[0] = uint8_t(0x01 | (m_state.lifeCycle == kManufactured ? 0x02 : 0) |
                         (locked ? 0x04 : 0) | 0x08 | (m_state.mbrEnable ? 0x10 : 0) |
                         (m_state.mbrDone ? 0x20 : 0));
    feature(0x0002, 1, locking);
    // Geometry feature: ALIGN set, logical block size 512, alignment
    // granularity 8 blocks, lowest aligned LBA 0
    std::vector<uint8_t> geometry(28, 0);
    geometry[0] = 0x01;
    Write32(&geometry[8], 512);
    Write32(&geometry[16], 8);
    feature(0x0003, 1, geometry);
    // Single User Mode feature: 9 locking objects, none in single user
    // mode, the policy owned by the Admins
    std::vector<uint8_t> singleUser(12, 0);
    Write32(&singleUser[0], 9);
    singleUser[4] = 0x04;
    feature(0x0201, 1, singleUser);
    // DataStore feature: max 9 tables, total size, alignment 1
    std::vector<uint8_t> dataStore(12, 0);
    dataStore[3] = 9;
    Write32(&dataStore[4], uint32_t(m_config.dataStoreSize));
    dataStore[11] = 1;
    feature(0x0202, 1, dataStore);
    if (m_config.reportOpal2) {
        // Opal SSC V2.00: base ComID, number of ComIDs, range crossing,
        // Admin and User authority counts, initial C_PIN_SID indicator,
        // behaviour on revert
        std::vector<uint8_t> opal(16, 0);
        opal[0] = uint8_t(m_config.baseComId >> 8);
        opal[1] = uint8_t(m_config.baseComId);
        opal[3] = 1;
        opal[6] = 4;  // Locking SP Admin authorities
        opal[8] = 9;  // Locking SP User authorities
        feature(0x0203, 1, opal);
    }
    // Block SID feature: SID value state (C_PIN_SID no longer the MSID),
    // SID blocked state, cleared by a hardware reset
    std::vector<uint8_t> blockSid(12, 0);
    // Ownership is judged by comparing PINs, so a SID set back to the MSID value is reported as
    // not owned.
    blockSid[0] = uint8_t((m_state.sidPin != m_config.msid ? 0x01 : 0) | 0x00);
    blockSid[1] = 0x01;
    feature(0x0402, 1, blockSid);
    // Written last, when the size is known. The length leaves out its own 4 bytes: with the Opal
    // feature the data has 180 bytes and this field says 176.
    Write32(&d[0], uint32_t(d.size() - 4));
    return d;
}

std::vector<uint8_t> TcgOpalEngine::Frame(uint32_t tsn, uint32_t hsn,
                                          const std::vector<uint8_t>& tokens) const {
    // Wraps tokens in ComPacket, Packet and SubPacket headers of 20, 24 and 12 bytes, padded to a
    // multiple of 4. Ten token bytes make 66, padded to 68, with lengths 48, 24 and 10. The
    // SubPacket length leaves out the padding, so a reader stops after the last token.
    size_t total = 56 + tokens.size();
    while (total % 4 != 0) ++total;
    std::vector<uint8_t> f(total, 0);
    f[4] = uint8_t(m_config.baseComId >> 8);
    f[5] = uint8_t(m_config.baseComId);
    Write32(&f[16], uint32_t(total - 20));
    Write32(&f[20], tsn);
    Write32(&f[24], hsn);
    Write32(&f[40], uint32_t(total - 44));
    Write32(&f[52], uint32_t(tokens.size()));
    std::copy(tokens.begin(), tokens.end(), f.begin() + 56);
    return f;
}

void TcgOpalEngine::HandleComPacket(const std::vector<uint8_t>& packet) {
    // A new packet discards an answer the host has not fetched, even when the new packet then
    // turns out to be malformed.
    m_hasPending = false;
    m_pending.clear();
    // Every answer goes through here, so each one starts a fresh run of not-ready polls and can be
    // replaced by an injected answer.
    auto answer = [this](std::vector<uint8_t> bytes) {
        m_pending = std::move(bytes);
        m_hasPending = true;
        m_notReadyLeft = m_notReadyPolls;
        if (m_hasInjected) {
            m_pending = m_injected;
            m_hasInjected = false;
        }
    };
    // A packet that does not hold together gets no answer.
    if (packet.size() < 56) return;
    const uint32_t comPacketLength = Read32(&packet[16]);
    const uint32_t packetLength = Read32(&packet[40]);
    const uint32_t subPacketLength = Read32(&packet[52]);
    // Each length must fit inside the one around it. 36 is the Packet header plus the SubPacket
    // header. The tests run from the outside in, so the subtractions of 24 and 12 cannot wrap.
    if (comPacketLength < 36 || comPacketLength > packet.size() - 20) return;
    if (packetLength < 12 || packetLength > comPacketLength - 24) return;
    if (subPacketLength > packetLength - 12) return;
    const uint32_t tsn = Read32(&packet[20]);
    const uint32_t hsn = Read32(&packet[24]);
    const uint8_t* tokens = &packet[56];

    // Transaction control tokens are echoed byte for byte.
    if (subPacketLength >= 1 && (tokens[0] == 0xFB || tokens[0] == 0xFC)) {
        // Wrong session numbers get no answer at all, so the host sees an empty ComPacket instead
        // of an error status.
        if (!m_session.open || tsn != m_session.tsn || hsn != m_session.hsn) return;
        if (tokens[0] == 0xFB) {
            // Copies the settings but shares the byte tables, which Mutable separates when one of
            // them is written.
            m_snapshot = m_state;
            m_transaction = true;
            m_callNames.push_back("StartTransaction");
        } else if (m_transaction) {
            // The byte after the token is the transaction status: FC 00 commits and FC 01 aborts.
            // A token without a status byte commits.
            const bool abort = subPacketLength >= 2 && tokens[1] != 0;
            if (abort) {
                m_state = m_snapshot;
                m_callNames.push_back("Abort");
            } else if (m_abortNextCommit && packet.size() > 57) {
                // The drive could not commit: it undoes the transaction and
                // says so in the status byte of its EndTransaction token.
                m_abortNextCommit = false;
                m_state = m_snapshot;
                m_transaction = false;
                m_callNames.push_back("Commit refused");
                std::vector<uint8_t> refused = packet;
                // Byte 56 holds the token itself, so byte 57 is its status. The rest of the host's
                // packet is echoed.
                refused[56 + 1] = 0x01;
                answer(refused);
                return;
            } else {
                m_callNames.push_back("Commit");
            }
            m_transaction = false;
        }
        answer(packet);
        return;
    }

    std::vector<Node> stream;
    // Tokens that cannot be parsed are dropped without an answer, whereas a well-formed stream
    // with the wrong structure gets an error status from the call handlers.
    if (!ReadStream(tokens, subPacketLength, stream) || stream.empty()) return;

    // Session numbers 0/0 address the session manager. This has to come before the session check,
    // because Properties and StartSession are sent while no session is open.
    if (tsn == 0 && hsn == 0) {
        answer(Frame(0, 0, SessionManagerCall(stream)));
        return;
    }
    if (!m_session.open || tsn != m_session.tsn || hsn != m_session.hsn) return;

    if (stream[0].IsControl(0xFA)) {
        m_callNames.push_back("EndSession");
        // A session that ends without a commit loses the changes of its transaction.
        if (m_transaction) {
            m_state = m_snapshot;
            m_transaction = false;
        }
        m_session = Session();
        answer(Frame(tsn, hsn, {0xFA}));
        return;
    }
    bool closeSession = false;
    // The reply to a Revert still carries the old session numbers; the session is dropped
    // afterwards. No snapshot is restored below, since that would undo the Revert.
    answer(Frame(tsn, hsn, MethodCall(stream, closeSession)));
    if (closeSession) {
        m_transaction = false;
        m_session = Session();
    }
}

// ---------------------------------------------------------------- session manager

std::vector<uint8_t> TcgOpalEngine::SessionManagerCall(const std::vector<Node>& stream) {
    // F8, invoking UID, method UID, parameter list, F9, status list
    if (stream.size() < 5 || !stream[0].IsControl(0xF8) || stream[1].kind != Node::kBytes ||
        stream[2].kind != Node::kBytes || stream[3].kind != Node::kList ||
        !stream[4].IsControl(0xF9) || FoldUid(stream[1].bytes) != kSmUid) {
        // A malformed call gets an error status but no trace entry, since its UIDs may be absent.
        Writer w;
        w.Control(0xF0).Control(0xF1).StatusList(kInvalidParameter);
        return w.out;
    }
    const uint64_t method = FoldUid(stream[2].bytes);
    if (method == kPropertiesMethod) return Properties(stream[3]);
    if (method == kStartSessionMethod) return StartSession(stream[3]);
    m_calls.push_back({stream[1].bytes, stream[2].bytes, kInvalidParameter});
    Writer w;
    w.Control(0xF0).Control(0xF1).StatusList(kInvalidParameter);
    return w.out;
}

std::vector<uint8_t> TcgOpalEngine::Properties(const Node& parameters) {
    // Each Properties call replaces the host's earlier list. Entries that are not a byte-string
    // name with an unsigned value are skipped without an error.
    m_hostProperties.clear();
    if (const Node* host = parameters.Named(0)) {
        if (host->kind == Node::kList)
            for (const Node& entry : host->children)
                if (entry.kind == Node::kName && entry.children[0].kind == Node::kBytes &&
                    entry.children[1].IsUint()) {
                    const std::vector<uint8_t>& name = entry.children[0].bytes;
                    m_hostProperties[std::string(name.begin(), name.end())] =
                        entry.children[1].value;
                }
    }
    m_calls.push_back({UnfoldUid(kSmUid), UnfoldUid(kPropertiesMethod), kSuccess});
    m_callNames.push_back("Properties");

    // F8 SMUID Properties F0 [F0 TPer properties F1] [F2 00 F0 host properties F1 F3] F1
    Writer w;
    w.Control(0xF8).Uid(kSmUid).Uid(kPropertiesMethod).Control(0xF0).Control(0xF0);
    // The smaller limits follow from the ComPacket limit by taking off headers: 20 bytes for the
    // ComPacket header, 56 for all three. A limit of 2048 gives 2028 and 1992.
    const std::pair<const char*, uint64_t> tperProperties[] = {
        {"MaxComPacketSize", m_config.maxComPacketSize},
        {"MaxResponseComPacketSize", m_config.maxComPacketSize},
        {"MaxPacketSize", m_config.maxComPacketSize - 20},
        {"MaxIndTokenSize", m_config.maxComPacketSize - 56},
        {"MaxPackets", 1},           {"MaxSubpackets", 1},
        {"MaxMethods", 1},           {"MaxSessions", 1},
        {"MaxAuthentications", 2},   {"MaxTransactionLimit", 1},
        {"DefSessionTimeout", 0},
    };
    for (const auto& property : tperProperties)
        w.Control(0xF2).Bytes(property.first).Uint(property.second).Control(0xF3);
    w.Control(0xF1);
    w.Control(0xF2).Uint(0).Control(0xF0);
    // The host's properties go back with the values it sent; none is lowered to a limit of the
    // drive.
    for (const auto& property : m_hostProperties)
        w.Control(0xF2).Bytes(property.first).Uint(property.second).Control(0xF3);
    w.Control(0xF1).Control(0xF3).Control(0xF1).StatusList(kSuccess);
    return w.out;
}

std::string TcgOpalEngine::SessionTarget(const Node& parameters) {
    const std::vector<Node>& p = parameters.children;
    // Builds trace text for refused calls as well, so it has to cope with malformed parameters: a
    // missing or mistyped SP becomes "?", and a missing signer becomes Anybody.
    std::string target = p.size() >= 2 && p[1].kind == Node::kBytes ? UidName(FoldUid(p[1].bytes))
                                                                   : std::string("?");
    const Node* signer = parameters.Named(3);
    const uint64_t authority =
        signer != nullptr && signer->kind == Node::kBytes ? FoldUid(signer->bytes) : kAnybody;
    return target + " " + UidName(authority);
}

// Returns null for an unknown UID. The pointer leads into m_state, so it must be used before
// m_state is replaced by a commit of Set, a rollback or a reset.
TcgOpalEngine::Authority* TcgOpalEngine::FindAuthority(uint64_t uid) {
    auto it = m_state.authorities.find(uid);
    return it == m_state.authorities.end() ? nullptr : &it->second;
}

std::vector<uint8_t> TcgOpalEngine::StartSession(const Node& parameters) {
    // All refusals share this path: the call is traced with its status, and the host gets a
    // SyncSession with an empty parameter list. No session is opened.
    auto refuse = [this, &parameters](uint8_t status) {
        m_calls.push_back({UnfoldUid(kSmUid), UnfoldUid(kStartSessionMethod), status});
        m_callNames.push_back(WithStatus("StartSession " + SessionTarget(parameters), status));
        Writer w;
        w.Control(0xF8).Uid(kSmUid).Uid(kSyncSessionMethod).Control(0xF0).Control(0xF1);
        w.StatusList(status);
        return w.out;
    };
    // Required: HostSessionID (uint), SPID (UID), Write (bool); then the
    // optional HostChallenge (0) and HostSigningAuthority (3).
    const std::vector<Node>& p = parameters.children;
    if (p.size() < 3 || !p[0].IsUint() || p[1].kind != Node::kBytes || p[1].bytes.size() != 8 ||
        !p[2].IsUint() || p[2].value > 1)
        return refuse(kInvalidParameter);
    // Tested before any PIN is looked at, so an attempt while another session is open does not
    // count as a failed authentication.
    if (m_session.open) return refuse(kSpBusy);
    const uint64_t sp = FoldUid(p[1].bytes);
    if (sp != kAdminSp && sp != kLockingSp) return refuse(kInvalidParameter);
    // The Locking SP cannot be opened until Activate, or SetUpOwned, has made it active.
    if (sp == kLockingSp && m_state.lifeCycle != kManufactured) return refuse(kInvalidParameter);

    const Node* challenge = parameters.Named(0);
    const Node* signer = parameters.Named(3);
    uint64_t authority = kAnybody;
    if (signer != nullptr) {
        if (signer->kind != Node::kBytes || signer->bytes.size() != 8)
            return refuse(kInvalidParameter);
        authority = FoldUid(signer->bytes);
    }
    if (authority != kAnybody) {
        const bool inAdminSp = authority == kSid || authority == kPsid;
        // SID and PSID can sign in to the Admin SP, the other authorities to the Locking SP. The
        // comparison catches both mix-ups: Admin1 in the Admin SP gives true != false, and SID in
        // the Locking SP gives false != true.
        if ((sp == kAdminSp) != inAdminSp) return refuse(kInvalidParameter);
        Authority* record = FindAuthority(authority);
        if (record == nullptr) return refuse(kInvalidParameter);
        if (!record->enabled) return refuse(kNotAuthorized);
        // Checked before the PIN, so a locked-out authority is refused even with the right one.
        // With a limit of 5, five wrong PINs are answered as not authorized and the sixth attempt
        // as locked out. A limit of 0 turns the lockout off.
        if (m_config.tryLimit != 0 && record->failures >= m_config.tryLimit)
            return refuse(kAuthorityLockedOut);
        const bool matches =
            challenge != nullptr && challenge->kind == Node::kBytes &&
            std::string(challenge->bytes.begin(), challenge->bytes.end()) == record->pin;
        // A missing challenge counts as a wrong PIN and uses up a try.
        if (!matches) {
            ++record->failures;
            return refuse(kNotAuthorized);
        }
        // Success clears the count, so the limit applies to failures in a row.
        record->failures = 0;
    }

    m_session.open = true;
    m_session.hsn = uint32_t(p[0].value);
    // A new number for each session keeps packets that still carry the previous session's numbers
    // from matching this one.
    m_session.tsn = m_nextTsn++;
    m_session.sp = sp;
    m_session.authority = authority;
    m_session.write = p[2].value == 1;
    ++m_sessionsStarted;
    m_calls.push_back({UnfoldUid(kSmUid), UnfoldUid(kStartSessionMethod), kSuccess});
    m_callNames.push_back("StartSession " + SessionTarget(parameters));

    // F8 SMUID SyncSession F0 HostSessionID SPSessionID F1
    Writer w;
    w.Control(0xF8).Uid(kSmUid).Uid(kSyncSessionMethod).Control(0xF0);
    w.Uint(m_session.hsn).Uint4(m_session.tsn).Control(0xF1).StatusList(kSuccess);
    return w.out;
}

// ---------------------------------------------------------------- methods in a session

bool TcgOpalEngine::IsAdmin() const {
    // Being an admin is tied to the Locking SP. The SID in an Admin SP session does not count as
    // one, so methods there test for it by name.
    return m_session.sp == kLockingSp &&
           (m_session.authority == kAdmin1 || m_session.authority == kAdmin2);
}

bool TcgOpalEngine::AceAllows(uint64_t ace) const {
    // By default Admins pass whatever the ACE says. With adminsBoundByAces the list decides for
    // them too: an ACE rewritten to name just User1 then shuts them out, while an Admins class
    // entry lets either admin in.
    if (IsAdmin() && !m_config.adminsBoundByAces) return true;
    auto it = m_state.aces.find(ace);
    // An ACE that the drive does not know grants nothing.
    if (it == m_state.aces.end()) return false;
    for (uint64_t granted : it->second) {
        if (granted == kAnybody || granted == m_session.authority) return true;
        if (granted == kAdminsClass && IsAdmin()) return true;
    }
    return false;
}

std::vector<uint8_t> TcgOpalEngine::MethodCall(const std::vector<Node>& stream,
                                               bool& closeSession) {
    Writer w;
    if (stream.size() < 5 || !stream[0].IsControl(0xF8) || stream[1].kind != Node::kBytes ||
        stream[1].bytes.size() != 8 || stream[2].kind != Node::kBytes ||
        stream[2].bytes.size() != 8 || stream[3].kind != Node::kList ||
        !stream[4].IsControl(0xF9)) {
        w.Control(0xF0).Control(0xF1).StatusList(kInvalidParameter);
        return w.out;
    }
    const uint64_t object = FoldUid(stream[1].bytes);
    const uint64_t method = FoldUid(stream[2].bytes);
    // Stands for every case not handled below, so an unknown method ends as an invalid parameter.
    uint8_t status = kInvalidParameter;
    std::vector<uint8_t> results;
    // Fault injection: a countdown of 3 lets two method calls through and fails the third without
    // running it. The counter then rests at 0, which means off.
    if (m_failCountdown != 0 && --m_failCountdown == 0) {
        status = m_failStatus;
    } else if (method == kGetMethod) {
        status = Get(object, stream[3], results);
    } else if (method == kSetMethod) {
        // Set, Activate and Revert need a session started with the Write flag; Get works in a
        // read-only session too.
        status = m_session.write ? Set(object, stream[3]) : uint8_t(kNotAuthorized);
    } else if (method == kActivateMethod) {
        status = m_session.write ? Activate(object) : uint8_t(kNotAuthorized);
    } else if (method == kRevertMethod) {
        status = m_session.write ? Revert(object) : uint8_t(kNotAuthorized);
        // A successful Revert of the TPer ends the session with it.
        closeSession = status == kSuccess;
    }
    m_calls.push_back({stream[1].bytes, stream[2].bytes, status});
    // Gives entries such as "GlobalRange.Set", with the status appended on failure.
    m_callNames.push_back(WithStatus(UidName(object) + "." + UidName(method), status));
    w.Control(0xF0);
    // A failed method returns an empty result list, whatever was collected before the failure.
    if (status == kSuccess) w.Raw(results);
    w.Control(0xF1).StatusList(status);
    return w.out;
}

uint8_t TcgOpalEngine::Get(uint64_t object, const Node& parameters,
                           std::vector<uint8_t>& results) {
    // Parameter: one Cellblock list of names 1 startRow, 2 endRow,
    // 3 startColumn, 4 endColumn.
    if (parameters.children.size() != 1 || parameters.children[0].kind != Node::kList)
        return kInvalidParameter;
    const Node& cellblock = parameters.children[0];
    const Node* startRow = cellblock.Named(1);
    const Node* endRow = cellblock.Named(2);
    const Node* startColumn = cellblock.Named(3);
    const Node* endColumn = cellblock.Named(4);
    // A bound that is left out opens the range on that side, so an empty Cellblock asks for the
    // whole row or table. A bound that is not an unsigned integer is refused.
    for (const Node* n : {startRow, endRow, startColumn, endColumn})
        if (n != nullptr && !n->IsUint()) return kInvalidParameter;

    // Byte tables: rows are bytes.
    if (object == kDataStoreTable || object == kMbrTable) {
        if (m_session.sp != kLockingSp) return kInvalidParameter;
        // The DataStore is guarded by its ACE; the MBR table can be read by any session of the
        // Locking SP.
        if (object == kDataStoreTable && !AceAllows(kAceDataStoreGetAll)) return kNotAuthorized;
        const std::vector<uint8_t>& table =
            object == kDataStoreTable ? *m_state.dataStore : *m_state.mbr;
        const uint64_t first = startRow ? startRow->value : 0;
        // The end row is inclusive: rows 0 to 511 return 512 bytes. A range that runs past the
        // table is refused as a whole, not shortened.
        const uint64_t last = endRow ? endRow->value : table.size() - 1;
        if (first > last || last >= table.size()) return kInvalidParameter;
        Writer w;
        w.Bytes(table.data() + first, size_t(last - first + 1));
        results = w.out;
        return kSuccess;
    }

    // Object tables: the cells of one row as a list of column names and values.
    std::vector<std::pair<uint64_t, Writer>> cells;
    auto cellUint = [&cells](uint64_t column, uint64_t value) {
        Writer w;
        w.Uint(value);
        cells.emplace_back(column, w);
    };
    auto cellBytes = [&cells](uint64_t column, const std::string& value) {
        Writer w;
        w.Bytes(value);
        cells.emplace_back(column, w);
    };
    bool pinAsked = false;
    const uint64_t firstColumn = startColumn ? startColumn->value : 0;
    const uint64_t lastColumn = endColumn ? endColumn->value : 0xFFFF;
    auto wants = [&](uint64_t column) { return column >= firstColumn && column <= lastColumn; };

    if (m_session.sp == kAdminSp) {
        if (object == kLockingSp || object == kAdminSp) {
            Writer uid;
            uid.Uid(object);
            cells.emplace_back(0, uid);
            cellBytes(1, object == kLockingSp ? "Locking" : "Admin");
            cellUint(6, object == kLockingSp ? m_state.lifeCycle : kManufactured);
        } else if (object == kCPinMsid) {
            cellBytes(1, "MSID");
            // There is no authority test here, so an Anybody session can read the MSID. It is also
            // the SID's factory PIN, with which a host can first sign in as SID.
            cellBytes(3, m_config.msid);
        } else if (object == kCPinSid) {
            cellBytes(1, "SID");
            pinAsked = wants(3);
        } else {
            return kInvalidParameter;
        }
    } else {
        Authority* authority = FindAuthority(object);
        // The records of SID and PSID are in the same map but are not rows of the Locking SP.
        // Excluding them here lets them fall through to the invalid parameter at the end.
        if (authority != nullptr && object != kSid && object != kPsid) {
            if (!AceAllows(kAceAuthorityGetAll)) return kNotAuthorized;
            std::string name;
            if (object == kAdmin1) name = "Admin1";
            else if (object == kAdmin2) name = "Admin2";
            else name = "User" + std::to_string(object - kUser1 + 1);
            cellBytes(1, name);
            cellBytes(2, authority->commonName);
            cellUint(5, authority->enabled ? 1 : 0);
        } else if (object == kGlobalRange) {
            if (!IsAdmin()) return kNotAuthorized;
            cellUint(3, 0);
            cellUint(4, 0);
            cellUint(5, m_state.readLockEnabled);
            cellUint(6, m_state.writeLockEnabled);
            cellUint(7, m_state.readLocked);
            cellUint(8, m_state.writeLocked);
        } else if (object == kMbrControl) {
            // Unlike the global range, these flags can be read by every session of the Locking SP,
            // without an admin.
            cellUint(1, m_state.mbrEnable);
            cellUint(2, m_state.mbrDone);
        } else if (object == kCPinAdmin1 || object == kCPinAdmin2) {
            if (!IsAdmin()) return kNotAuthorized;
            cellBytes(1, object == kCPinAdmin1 ? "Admin1" : "Admin2");
            pinAsked = wants(3);
        } else if (m_state.aces.count(object) != 0) {
            if (!IsAdmin()) return kNotAuthorized;
            Writer w;
            auto expression = m_state.aceExpressions.find(object);
            // Once a host has set an expression, its own bytes come back, operators included.
            // Until then the expression is composed from the factory list of authorities.
            if (expression != m_state.aceExpressions.end()) {
                w.Raw(expression->second);
            } else {
                w.Control(0xF0);
                for (uint64_t authority : m_state.aces[object])
                    w.Control(0xF2)
                        .Bytes(UnfoldUid(uint64_t(kHalfAuthorityRef) << 32).data(), 4)
                        .Uid(authority)
                        .Control(0xF3);
                w.Control(0xF1);
            }
            cells.emplace_back(3, w);
        } else {
            return kInvalidParameter;
        }
    }
    // The PIN column of a credential other than the MSID is never readable.
    if (pinAsked) return kNotAuthorized;

    Writer w;
    w.Control(0xF0);
    // The column range is applied here, after the row is complete, so the branches above need not
    // repeat the test.
    for (auto& cell : cells)
        if (wants(cell.first)) w.Control(0xF2).Uint(cell.first).Raw(cell.second.out).Control(0xF3);
    w.Control(0xF1);
    results = w.out;
    return kSuccess;
}

uint8_t TcgOpalEngine::Set(uint64_t object, const Node& parameters) {
    // Byte tables: Where (0) the first byte, Values (1) the bytes.
    if (object == kDataStoreTable || object == kMbrTable) {
        if (m_session.sp != kLockingSp) return kInvalidParameter;
        // Like the maker's drives, any authenticated authority of the Locking
        // SP may write the DataStore (a user unlock writes its mode there);
        // a strict drive keeps it to the Admins, as the MBR table always is.
        const bool mayWrite =
            IsAdmin() || (object == kDataStoreTable && !m_config.adminsBoundByAces &&
                          m_session.authority != kAnybody);
        if (!mayWrite) return kNotAuthorized;
        const Node* where = parameters.Named(0);
        const Node* values = parameters.Named(1);
        if (values == nullptr || values->kind != Node::kBytes) return kInvalidParameter;
        if (where != nullptr && !where->IsUint()) return kInvalidParameter;
        std::vector<uint8_t>& table =
            Mutable(object == kDataStoreTable ? m_state.dataStore : m_state.mbr);
        const uint64_t offset = where ? where->value : 0;
        // Written as a subtraction so that a huge offset cannot wrap the sum. In a table of 1000
        // bytes, 10 bytes at offset 990 fit and 11 are refused, with nothing written.
        if (offset > table.size() || values->bytes.size() > table.size() - offset)
            return kInvalidParameter;
        std::copy(values->bytes.begin(), values->bytes.end(), table.begin() + long(offset));
        return kSuccess;
    }

    // Object tables: Values (1) is a list of column names and values, set all or nothing.
    const Node* values = parameters.Named(1);
    if (values == nullptr || values->kind != Node::kList) return kInvalidParameter;
    std::vector<std::pair<uint64_t, const Node*>> cells;
    for (const Node& cell : values->children) {
        if (cell.kind != Node::kName || !cell.children[0].IsUint()) return kInvalidParameter;
        cells.emplace_back(cell.children[0].value, &cell.children[1]);
    }
    // All cells are applied to this copy, which replaces m_state after the last one succeeds. An
    // error in a later cell therefore leaves the earlier ones without effect. The permission tests
    // keep reading the unchanged m_state.
    State next = m_state;
    auto boolean = [](const Node* v, bool& out) {
        if (!v->IsUint() || v->value > 1) return false;
        out = v->value == 1;
        return true;
    };
    auto pin = [](const Node* v, std::string& out) {
        // A PIN may have 0 to 32 bytes.
        if (v->kind != Node::kBytes || v->bytes.size() > 32) return false;
        out.assign(v->bytes.begin(), v->bytes.end());
        return true;
    };

    for (const auto& [column, value] : cells) {
        if (m_session.sp == kAdminSp) {
            // The PIN of the SID is the one cell that can be set in the Admin SP, and just by the
            // SID itself; a PSID session cannot change it.
            if (object != kCPinSid || column != 3) return kInvalidParameter;
            if (m_session.authority != kSid) return kNotAuthorized;
            if (!pin(value, next.sidPin)) return kInvalidParameter;
            next.authorities[kSid].pin = next.sidPin;
            continue;
        }
        if (object == kCPinAdmin1 || object == kCPinAdmin2) {
            if (column != 3) return kInvalidParameter;
            if (!IsAdmin()) return kNotAuthorized;
            if (!pin(value, next.authorities[object == kCPinAdmin1 ? kAdmin1 : kAdmin2].pin))
                return kInvalidParameter;
        } else if (object == kGlobalRange) {
            bool* target = nullptr;
            // Admin rights are the rule for the two enable columns. For the lock columns the ACE
            // decides instead, which lets a user listed there lock and unlock the range without
            // being able to switch its locking off.
            bool allowed = IsAdmin();
            switch (column) {
                case 5: target = &next.readLockEnabled; break;
                case 6: target = &next.writeLockEnabled; break;
                case 7: target = &next.readLocked; allowed = AceAllows(kAceRdLocked); break;
                case 8: target = &next.writeLocked; allowed = AceAllows(kAceWrLocked); break;
                default: return kInvalidParameter;
            }
            if (!allowed) return kNotAuthorized;
            if (!boolean(value, *target)) return kInvalidParameter;
        } else if (object == kMbrControl) {
            if (column == 1) {
                if (!IsAdmin()) return kNotAuthorized;
                if (!boolean(value, next.mbrEnable)) return kInvalidParameter;
            } else if (column == 2) {
                if (!AceAllows(kAceDoneToDor)) return kNotAuthorized;
                if (!boolean(value, next.mbrDone)) return kInvalidParameter;
            } else {
                return kInvalidParameter;
            }
        } else if (object == kAdmin1 || object == kAdmin2 ||
                   (object >= kUser1 && object < kUser1 + 4)) {
            // FactoryReset creates records for both admins and all four users, so this lookup does
            // not add a new one.
            Authority& authority = next.authorities[object];
            if (column == 5) {
                if (!IsAdmin()) return kNotAuthorized;
                if (!boolean(value, authority.enabled)) return kInvalidParameter;
            } else if (column == 2 && object >= kUser1) {
                // Each user has an ACE at the same offset as its UID: User3 is checked against
                // kAceUser1CommonName + 2.
                if (!AceAllows(kAceUser1CommonName + (object - kUser1))) return kNotAuthorized;
                if (value->kind != Node::kBytes || value->bytes.size() > 32)
                    return kInvalidParameter;
                authority.commonName.assign(value->bytes.begin(), value->bytes.end());
            } else {
                return kInvalidParameter;
            }
        } else if (next.aces.count(object) != 0) {
            if (column != 3) return kInvalidParameter;
            if (!IsAdmin()) return kNotAuthorized;
            // BooleanExpr: a list of names; Authority_object_ref names an
            // authority, Boolean_ACE an operator (taken as OR).
            if (value->kind != Node::kList) return kInvalidParameter;
            std::vector<uint64_t> authorities;
            for (const Node& term : value->children) {
                if (term.kind != Node::kName) return kInvalidParameter;
                const uint32_t half = HalfUid(term.children[0]);
                if (half == kHalfAuthorityRef) {
                    if (term.children[1].kind != Node::kBytes ||
                        term.children[1].bytes.size() != 8)
                        return kInvalidParameter;
                    authorities.push_back(FoldUid(term.children[1].bytes));
                } else if (half == kHalfBooleanAce) {
                    // The operator is checked for range and then dropped, because AceAllows grants
                    // access as soon as one listed authority matches.
                    if (!term.children[1].IsUint() || term.children[1].value > 2)
                        return kInvalidParameter;
                } else {
                    return kInvalidParameter;
                }
            }
            // The expression is stored in two forms: the list that AceAllows evaluates and the raw
            // bytes that Get returns. The new list replaces the old one entirely, so the Admins
            // class stays in it only if the host names it again.
            next.aces[object] = authorities;
            next.aceExpressions[object] = value->raw;
        } else {
            return kInvalidParameter;
        }
    }
    m_state = next;
    return kSuccess;
}

uint8_t TcgOpalEngine::Activate(uint64_t object) {
    if (m_session.sp != kAdminSp || object != kLockingSp) return kInvalidParameter;
    if (m_session.authority != kSid) return kNotAuthorized;
    // Activating an active SP succeeds without changing anything. An Admin1 PIN set since the
    // first activation is therefore not overwritten with the SID's.
    if (m_state.lifeCycle == kManufacturedInactive) {
        m_state.lifeCycle = kManufactured;
        // The Admin1 authority of the Locking SP takes the SID's PIN.
        m_state.authorities[kAdmin1].pin = m_state.sidPin;
        m_state.authorities[kAdmin1].enabled = true;
    }
    return kSuccess;
}

uint8_t TcgOpalEngine::Revert(uint64_t object) {
    if (m_session.sp != kAdminSp || object != kAdminSp) return kInvalidParameter;
    // The PSID is accepted besides the SID, so a drive whose SID PIN is lost can still be reset by
    // whoever has the PSID.
    if (m_session.authority != kSid && m_session.authority != kPsid) return kNotAuthorized;
    // Wipes PINs, ACEs, lock settings and both byte tables, and makes the Locking SP inactive
    // again.
    FactoryReset();
    return kSuccess;
}

// Returns 0 for an unknown authority, the same as for one without failures.
uint32_t TcgOpalEngine::AuthorityFailures(const std::vector<uint8_t>& authorityUid) const {
    auto it = m_state.authorities.find(FoldUid(authorityUid));
    return it == m_state.authorities.end() ? 0 : it->second.failures;
}
