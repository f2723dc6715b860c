/*
 * Turns a command's JSON text into a DriveCommand while keeping passwords away from the JSON
 * parser. ParseDriveCommand works on a wiping copy: SecretTaker first walks it byte by byte, moves
 * the password strings into wiping texts and blanks them in place, and only then does the parser
 * build its tree. DataReader next picks out the members that the command id calls for, noting
 * wrong types in flags and not as parse errors. The order is essential, since whatever the parser
 * sees ends up in ordinary strings that are not wiped.
 */
#include "command/logic/DriveCommand.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <vector>

#include "command/logic/BLCommand.h"
#include "platform/foundation/Utf8.h"
#include "support/crypto/SecureWipe.h"

namespace {

// ------------------------------------------------------------ secret members

// The members whose string values never reach the JSON parser.
const char* const kSecretMembers[] = {"Password", "NewPassword"};

bool IsSecretMember(const std::string& key) {
    for (const char* name : kSecretMembers)
        if (key == name) return true;
    return false;
}

// Appends the UTF-8 form of a code point, as the JSON parser writes it; the
// bytes on the stack are wiped, since they may be a password's.
template <typename Out>
void AppendUtf8(Out& out, uint32_t codePoint) {
    char bytes[4];
    out.Append(bytes, EncodeUtf8CodePoint(codePoint, bytes));
    SecureWipe(bytes, sizeof bytes);
}

// Reads exactly four hex digits, high digit first, in either case: "00e9" gives 0xE9. On failure
// the position may already have moved, so a caller has to give up and not try again from there.
bool ReadHex4(const char*& p, const char* end, uint32_t& value) {
    if (end - p < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i, ++p) {
        const char c = *p;
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= uint32_t(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

// Decodes the string that starts after the opening quote at `p`, leaving `p`
// on its closing quote; false on a bad escape or a missing closing quote,
// which the JSON parser refuses as well.
template <typename Out>
bool DecodeString(const char*& p, const char* end, Out& out) {
    while (p < end && *p != '"') {
        if (*p != '\\') {
            // Plain bytes are handed on as one run up to the next quote or backslash; bytes of
            // UTF-8 sequences pass through unchanged.
            const char* run = p;
            while (p < end && *p != '"' && *p != '\\') ++p;
            out.Append(run, static_cast<size_t>(p - run));
            continue;
        }
        // A backslash as the very last byte has nothing to escape and fails here, before the read
        // below would pass the end.
        if (++p >= end) return false;
        const char escape = *p++;
        char plain = 0;
        switch (escape) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                uint32_t codePoint = 0;
                if (!ReadHex4(p, end, codePoint)) return false;
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
                    // The second half of a surrogate pair must follow.
                    uint32_t low = 0;
                    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
                    p += 2;
                    if (!ReadHex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
                    codePoint = 0x10000 + ((codePoint & 0x3FF) << 10) + (low & 0x3FF);
                }
                AppendUtf8(out, codePoint);
                // Skips the single-byte append below, as the code point has already been written.
                continue;
            }
            default:
                return false;
        }
        out.Append(&plain, 1);
    }
    // The loop also stops at the end of the text, which means that the closing quote is missing.
    return p < end;
}

// Member names are not secret, so they go into an ordinary string. This type and SecretOut share
// the Append form that DecodeString needs, which lets one decoder serve both.
struct KeyText {
    std::string text;
    void Append(const char* bytes, size_t size) { text.append(bytes, size); }
};

// Collects a password straight into a wiping text, so decoding it leaves no copy in an ordinary
// string.
struct SecretOut {
    WipingText text;
    void Append(const char* bytes, size_t size) { text.Append(bytes, size); }
};

// Walks the JSON text in place: the string value of every member named in
// kSecretMembers is decoded into a wiping text and replaced by "" and blanks
// of the same length, so the text stays valid JSON of the same shape. Those of
// "CommandDetails"/"CommandData" are kept. Comments are stepped over as the
// JSON parser allows them. False when a string cannot be read.
class SecretTaker {
public:
    explicit SecretTaker(DriveCommand& command) : m_command(command) {}

    // Tracks just enough structure to know which member a string belongs to; numbers and literals
    // are stepped over, and their syntax is left to the parser. Strings are consumed whole, so a
    // brace or comma inside one does not disturb the frames.
    bool Take(char* begin, char* end) {
        const char* p = begin;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                ++p;
                if (!OnString(const_cast<char*>(p), p, end)) return false;
                ++p;  // the closing quote
                continue;
            }
            // A quote inside a comment must not be read as the start of a string, or names and
            // values would shift from there on.
            if (c == '/' && p + 1 < end && (p[1] == '/' || p[1] == '*')) {
                SkipComment(p, end);
                continue;
            }
            switch (c) {
                case '{':
                    // A new object expects a member name first. An array frame does not, so
                    // strings inside it are never taken for names.
                    m_frames.push_back({true, true, std::string()});
                    break;
                case '[':
                    m_frames.push_back({false, false, std::string()});
                    break;
                case '}':
                case ']':
                    // A closing bracket without an opening one is ignored here and left for the
                    // parser to refuse.
                    if (!m_frames.empty()) m_frames.pop_back();
                    break;
                case ':':
                    // From the colon to the next comma at this level a string is a value; after
                    // the comma it is a name again. Nested objects and arrays have frames of their
                    // own and leave this state alone.
                    if (!m_frames.empty() && m_frames.back().object)
                        m_frames.back().awaitingKey = false;
                    break;
                case ',':
                    if (!m_frames.empty() && m_frames.back().object)
                        m_frames.back().awaitingKey = true;
                    break;
                default:
                    break;
            }
            ++p;
        }
        return true;
    }

private:
    // One open object or array; the innermost is at the back. The key and the awaitingKey state
    // have a meaning for objects only.
    struct Frame {
        bool object;
        bool awaitingKey;
        std::string key;  // the member whose value comes next
    };

    // `start` is the first byte after the opening quote; `p` ends on the closing one.
    bool OnString(char* start, const char*& p, const char* end) {
        // A string is a member name, a secret value or something else. Names are decoded and
        // remembered, secrets are decoded and blanked, and the rest is skipped without a copy.
        if (!m_frames.empty() && m_frames.back().object && m_frames.back().awaitingKey) {
            KeyText key;
            if (!DecodeString(p, end, key)) return false;
            m_frames.back().key = std::move(key.text);
            return true;
        }
        if (m_frames.empty() || !m_frames.back().object || !IsSecretMember(m_frames.back().key))
            return SkipString(p, end);
        SecretOut secret;
        if (!DecodeString(p, end, secret)) return false;
        // "secret" becomes "" followed by blanks.
        char* closing = start + (p - start);
        // Wipes the value before the blanks go in. For "abc" the opening quote stays, a becomes
        // the closing quote, and b, c and the old closing quote become blanks: five bytes before
        // and after. For an empty value both pointers meet on the closing quote, which is
        // rewritten as itself, and the loop does nothing.
        SecureWipe(start, static_cast<size_t>(closing - start));
        *start = '"';
        for (char* blank = start + 1; blank <= closing; ++blank) *blank = ' ';
        // A secret member elsewhere in the text is blanked as well, but its value is dropped. If a
        // member appears twice in the command data, the later value replaces the earlier one.
        if (InCommandData()) {
            if (m_frames.back().key == "Password")
                m_command.password = std::move(secret.text);
            else
                m_command.newPassword = std::move(secret.text);
        }
        return true;
    }

    // A backslash is stepped over together with the byte after it, so an escaped quote does not
    // end the string. The escapes themselves are not checked.
    static bool SkipString(const char*& p, const char* end) {
        while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
        return p < end;
    }

    static void SkipComment(const char*& p, const char* end) {
        if (p[1] == '/') {
            while (p < end && *p != '\n') ++p;
            return;
        }
        p += 2;
        while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) ++p;
        p = p + 1 < end ? p + 2 : end;
    }

    // The value being read is a member of the root's "CommandDetails"/"CommandData".
    bool InCommandData() const {
        // Three open objects are required: the root, the value of CommandDetails and the value of
        // CommandData. The key of each outer frame names the member being read in it, so the same
        // names at another depth do not match.
        return m_frames.size() == 3 && m_frames[0].object && m_frames[0].key == "CommandDetails" &&
               m_frames[1].object && m_frames[1].key == "CommandData";
    }

    DriveCommand& m_command;
    std::vector<Frame> m_frames;
};

// ------------------------------------------------------------ other members

class DataReader {
public:
    // Reads typed members under one rule: a missing or null member gives the default and is fine,
    // while one of the wrong type gives the default and clears the flag. The flag is never set
    // back to true, so one bad member marks the whole command.
    DataReader(const Json::Value& data, bool& valid) : m_data(data), m_valid(valid) {}

    int32_t Int(const char* key) {
        const Json::Value* value = Find(key);
        if (value == nullptr) return 0;
        // The test goes by value: 2.0 passes as 2, while 2.5 or a number beyond 32 bits does not.
        if (!value->isInt()) return Invalid(0);
        return value->asInt();
    }
    uint32_t UInt(const char* key) {
        const Json::Value* value = Find(key);
        if (value == nullptr) return 0;
        if (!value->isUInt()) return Invalid(0u);
        return value->asUInt();
    }
    std::string Text(const char* key) {
        const Json::Value* value = Find(key);
        if (value == nullptr) return std::string();
        if (!value->isString()) return Invalid(std::string());
        return value->asString();
    }
    // A secret member was taken out before parsing; here only its type counts.
    void Secret(const char* key, WipingText& secret) {
        const Json::Value* value = Find(key);
        if (value != nullptr && !value->isString()) m_valid = false;
        // A password given as text is still a string after blanking, so it is kept. The clearing
        // matters for a repeated member: if a text is followed by null, the parser keeps the null,
        // and the text taken earlier must go too.
        if (value == nullptr || !value->isString()) secret.Clear();
    }
    // Unlike Find, this counts a member that is null as present.
    bool Has(const char* key) const { return m_data.isObject() && m_data.isMember(key); }

private:
    const Json::Value* Find(const char* key) const {
        if (!m_data.isObject()) return nullptr;
        const Json::Value* value = m_data.find(key, key + std::strlen(key));
        return (value == nullptr || value->isNull()) ? nullptr : value;
    }
    template <typename T>
    T Invalid(T fallback) {
        m_valid = false;
        return fallback;
    }

    const Json::Value& m_data;
    bool& m_valid;
};

// Reads just the members this command uses, so a wrong type in another one does not fail it.
// Fields that are not read keep the values they had in the command.
void ReadMembers(const Json::Value& data, DriveCommand& command) {
    DataReader reader(data, command.dataValid);
    switch (command.commandId) {
        case CMD_RETRIEVE_INFO:
        case CMD_GET_FP_STATUS:
        case CMD_CANCEL_FP:
        case CMD_FP_CALIBRATION:
        case CMD_FP_GET_TOUCH:
        case CMD_FP_GET_COS_VERSION:
            break;
        case CMD_USER_REGISTRATION:
            command.userName = reader.Text("UserName");
            reader.Secret("Password", command.password);
            break;
        case CMD_SECURITY:
            command.mode = reader.Int("Mode");
            command.userName = reader.Text("UserName");
            reader.Secret("Password", command.password);
            reader.Secret("NewPassword", command.newPassword);
            break;
        case CMD_UNLOCK:
            reader.Secret("Password", command.password);
            break;
        case CMD_BBFW_UPDATE:
        case CMD_FW_UPDATE:
        case CMD_SAREA_UPDATE:
            command.buttonIdx = reader.Int("ButtonIdx");
            command.totalCnt = reader.Int("TotalCnt");
            command.remainCnt = reader.Int("RemainCnt");
            command.key = reader.Text("Key");
            command.keyLength = reader.UInt("KeyLength");
            command.filePath = reader.Text("FilePath");
            // A null serial number still counts as given and is read as an empty text, so Dispatch
            // does compare it with the drive's serial.
            command.hasSerial = reader.Has("SerialNumber");
            command.serialNumber = reader.Text("SerialNumber");
            break;
        case CMD_START_SCAN_FP:
            command.fpIndex = reader.Int("FPIndex");
            break;
        case CMD_SET_FP_INFO:
            command.fpIndex = reader.Int("FPIndex");
            command.fpName = reader.Text("FPName");
            break;
        case CMD_NVME_PASSTHROUGH: {
            command.dataIO = reader.Int("DataIO");
            command.dataSize = reader.UInt("DataSize");
            command.filePath = reader.Text("FilePath");
            const char* const keys[] = {"CDW0",  "CDW1",  "CDW10", "CDW11",
                                        "CDW12", "CDW13", "CDW14", "CDW15"};
            // A word that is left out is sent as 0. The order of the names fixes the order in
            // which Dispatch passes the words on.
            for (int k = 0; k < 8; ++k) command.cdw[k] = reader.UInt(keys[k]);
            break;
        }
        case CMD_GET_TELEMETRY:
            command.filePath = reader.Text("FilePath");
            break;
        case CMD_DOWNLOAD_AND_UPDATE: {
            // The update side takes a button index of another type as 0.
            bool ignored = true;
            // This second reader has a flag of its own, so a wrong type here leaves the command's
            // dataValid as it was.
            DataReader lenient(data, ignored);
            command.buttonIdx = lenient.Int("ButtonIdx");
            break;
        }
        default:
            break;
    }
}

// True for an id that is not listed, including an unknown one; its text is then kept for
// DoOperation. A command that gets its own case in ReadMembers belongs in this list too, or its
// text is stored as well.
bool IsOperationTableCommand(int32_t id) {
    switch (id) {
        case CMD_RETRIEVE_INFO:
        case CMD_USER_REGISTRATION:
        case CMD_SECURITY:
        case CMD_UNLOCK:
        case CMD_BBFW_UPDATE:
        case CMD_FW_UPDATE:
        case CMD_SAREA_UPDATE:
        case CMD_START_SCAN_FP:
        case CMD_GET_FP_STATUS:
        case CMD_CANCEL_FP:
        case CMD_SET_FP_INFO:
        case CMD_FP_CALIBRATION:
        case CMD_FP_GET_TOUCH:
        case CMD_FP_GET_COS_VERSION:
        case CMD_NVME_PASSTHROUGH:
        case CMD_GET_TELEMETRY:
        case CMD_UPDATE_CHECK:
        case CMD_DOWNLOAD_AND_UPDATE:
        case CMD_CANCEL_DOWNLOAD:
            return false;
        default:
            return true;
    }
}

}  // namespace

// False means that the text is not a readable JSON object. True does not yet mean a usable
// command: the caller must also look at hasId, diskValid and dataValid, as ThreadEntry does. On
// the failing paths, and when no id is found, passwords already taken are cleared.
bool ParseDriveCommand(const std::string& text, DriveCommand& command) {
    // The parser sees a copy whose secret values are blank; the copy is wiped.
    WipingText redacted(text.data(), text.size());
    if (!SecretTaker(command).Take(redacted.MutableData(),
                                   redacted.MutableData() + redacted.size())) {
        command.password.Clear();
        command.newPassword.Clear();
        return false;
    }

    Json::Value root;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(redacted.data(), redacted.data() + redacted.size(), &root, nullptr);
    } catch (const std::exception&) {
        parsed = false;  // nesting beyond the parser's limit
    }
    if (!parsed || !root.isObject()) {
        command.password.Clear();
        command.newPassword.Clear();
        return false;
    }
    command.parsed = true;
    // The const access matters: on a const value a missing member reads as null, while the
    // non-const operator would insert it.
    const Json::Value& details = static_cast<const Json::Value&>(root)["CommandDetails"];
    static constexpr char kIdKey[] = "CommandID";
    static constexpr char kDataKey[] = "CommandData";
    // The size of the array includes the terminating zero, which is not part of the name, hence
    // the minus 1.
    const Json::Value* id =
        details.isObject() ? details.find(kIdKey, kIdKey + sizeof kIdKey - 1) : nullptr;
    const Json::Value* data =
        details.isObject() ? details.find(kDataKey, kDataKey + sizeof kDataKey - 1) : nullptr;
    // Stands in for missing command data. DataReader keeps a reference to it, and as null is not
    // an object, each member then reads as absent.
    static const Json::Value kNoData;
    const Json::Value& members = data != nullptr ? *data : kNoData;
    // An id that is missing, not a number or too large for an int ends the reading here; the call
    // still returns true with hasId left unset.
    if (id == nullptr || !id->isInt()) {
        command.password.Clear();
        command.newPassword.Clear();
        return true;
    }
    command.hasId = true;
    command.commandId = id->asInt();

    // The drive number has its own flag, so ThreadEntry can tell a bad number from other bad data
    // in its log.
    bool diskValid = true;
    DataReader disk(members, diskValid);
    command.diskNumber = disk.Int("DiskNumber");
    command.diskValid = diskValid;
    // Null counts as no drive given, and the worker then uses the current one. A number of the
    // wrong type still counts as given, but diskValid stops that command first.
    command.hasDisk =
        members.isObject() && members.isMember("DiskNumber") && !members["DiskNumber"].isNull();
    ReadMembers(members, command);
    // The text is stored as it came in, not as the blanked copy.
    if (IsOperationTableCommand(command.commandId)) command.text = text;
    return true;
}
