#include "device/osal/SimDataMessage.h"

#include <cstring>
#include <string_view>

namespace SimDataMessage {

namespace {

// Calls emit(i) for every i below 'count' in the byte order of the decimal
// texts of i, which is the order the styled writer gives the members
// "d0", "d1", "d10", "d100", ..., "d11", ...: a walk of the decimal digit
// tree, each number before the numbers it prefixes.
template <typename Emit>
void ForEachInNameOrder(uint64_t count, Emit emit) {
    if (count == 0) return;
    emit(uint64_t{0});
    const uint64_t last = count - 1;
    uint64_t current = 1;
    for (uint64_t emitted = 0; emitted < last; ++emitted) {
        emit(current);
        if (current <= last / 10) {
            current *= 10;
        } else {
            while (current % 10 == 9 || current >= last) current /= 10;
            ++current;
        }
    }
}

void AppendDecimal(std::string& out, uint64_t value) {
    char digits[20];
    size_t length = 0;
    do {
        digits[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (length > 0) out += digits[--length];
}

// One member line without its separator: `   "<prefix><index>" : <value>`.
void AppendMember(std::string& out, char prefix, uint64_t index, uint64_t value) {
    out.append("   \"", 4);
    out += prefix;
    AppendDecimal(out, index);
    out.append("\" : ", 4);
    AppendDecimal(out, value);
}

void AppendNamed(std::string& out, const char* name, uint64_t value) {
    out.append("   \"", 4);
    out.append(name);
    out.append("\" : ", 4);
    AppendDecimal(out, value);
}

// The members prefix0 ... of 'bytes', each followed by the separator the
// next member needs.
void AppendBytes(std::string& out, char prefix, const uint8_t* bytes, uint64_t count) {
    ForEachInNameOrder(count, [&](uint64_t index) {
        AppendMember(out, prefix, index, bytes[index]);
        out.append(",\n", 2);
    });
}

// A member line costs at most this many characters for a byte of an index
// below 10^7: 3 + quoted name (2 + 1 + 7) + 3 + 3 digits + ",\n".
constexpr size_t kMemberEstimate = 21;

// Reads the styled form one member at a time. Every step checks the bytes
// it consumes against the one form the writer produces.
class Reader {
public:
    explicit Reader(const std::string& text) : m_pos(text.data()), m_end(text.data() + text.size()) {}

    bool Literal(std::string_view expected) {
        if (static_cast<size_t>(m_end - m_pos) < expected.size() ||
            std::memcmp(m_pos, expected.data(), expected.size()) != 0)
            return false;
        m_pos += expected.size();
        return true;
    }
    bool AtEnd() const { return m_pos == m_end; }

    // `   "<name>" : <digits>` followed by ",\n" (more members follow) or
    // "\n}\n" (the last member, at the end of the text).
    bool Member(std::string_view& name, std::string_view& value, bool& last) {
        if (!Literal("   \"")) return false;
        const char* nameStart = m_pos;
        while (m_pos < m_end && IsNameChar(*m_pos)) ++m_pos;
        name = std::string_view(nameStart, static_cast<size_t>(m_pos - nameStart));
        if (name.empty() || !Literal("\" : ")) return false;
        const char* valueStart = m_pos;
        while (m_pos < m_end && IsDigit(*m_pos)) ++m_pos;
        value = std::string_view(valueStart, static_cast<size_t>(m_pos - valueStart));
        if (Literal(",\n")) {
            last = false;
            return true;
        }
        last = true;
        return Literal("\n}\n") && AtEnd();
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsNameChar(char c) {
        return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    const char* m_pos;
    const char* m_end;
};

// A decimal number as the writer prints it: digits only, no leading zero.
bool ParseNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool ParseByte(std::string_view text, uint8_t& value) {
    uint64_t number = 0;
    if (text.size() > 3 || !ParseNumber(text, number) || number > 255) return false;
    value = static_cast<uint8_t>(number);
    return true;
}

// Byte members prefix0 ... in a row: names strictly rising in byte order
// (so no index twice), each index read. The caller checks the count and
// the largest index once it knows how many there must be.
class ByteRun {
public:
    explicit ByteRun(char prefix) : m_prefix(prefix) {}

    // False when 'name' is not one of this run's names, or out of order.
    bool Take(std::string_view name, std::string_view value, uint64_t limit, uint8_t* out,
              uint64_t capacity) {
        uint64_t index = 0;
        uint8_t byte = 0;
        if (name.size() < 2 || name[0] != m_prefix || !ParseNumber(name.substr(1), index) ||
            index >= limit || !ParseByte(value, byte) || (m_count > 0 && !(m_previous < name)))
            return false;
        if (out != nullptr && index < capacity) out[index] = byte;
        m_previous = name;
        m_largest = m_count == 0 || index > m_largest ? index : m_largest;
        ++m_count;
        return true;
    }
    static bool IsRunName(std::string_view name, char prefix) {
        return name.size() >= 2 && name[0] == prefix && name[1] >= '0' && name[1] <= '9';
    }
    // Distinct indexes, 'count' of them, none above count - 1: exactly 0 ... count - 1.
    bool Complete(uint64_t count) const {
        return m_count == count && (count == 0 || m_largest == count - 1);
    }

private:
    char m_prefix;
    std::string_view m_previous;
    uint64_t m_count = 0;
    uint64_t m_largest = 0;
};

}  // namespace

std::string EncodeData(const uint8_t* data, uint64_t count) {
    if (count == 0) return "null\n";
    std::string out;
    out.reserve(static_cast<size_t>(count) * kMemberEstimate + 8);
    out.append("{\n", 2);
    AppendBytes(out, 'd', data, count);
    // The last member takes no comma.
    out.resize(out.size() - 2);
    out.append("\n}\n", 3);
    return out;
}

std::string EncodeResult(const uint8_t* data, uint64_t count, const uint8_t* sense,
                         uint8_t senseLength) {
    std::string out;
    out.reserve(static_cast<size_t>(count + senseLength) * kMemberEstimate + 64);
    out.append("{\n", 2);
    AppendBytes(out, 'd', data, count);
    AppendNamed(out, "dataSize", count);
    out.append(",\n", 2);
    AppendBytes(out, 's', sense, senseLength);
    AppendNamed(out, "senselen", senseLength);
    out.append("\n}\n", 3);
    return out;
}

bool ReadData(const std::string& text, uint8_t* out, uint64_t count) {
    if (count == 0) return text == "null\n";
    if (out == nullptr) return false;
    Reader reader(text);
    if (!reader.Literal("{\n")) return false;
    ByteRun run('d');
    bool last = false;
    while (!last) {
        std::string_view name;
        std::string_view value;
        if (!reader.Member(name, value, last) || !run.Take(name, value, count, out, count))
            return false;
    }
    return run.Complete(count);
}

bool ReadResult(const std::string& text, uint64_t maxDataSize, uint8_t* data,
                uint64_t dataCapacity, uint8_t* sense, uint64_t senseCapacity,
                ResultCounts& counts) {
    // An answer's missing number reads as 0, so either count may be absent;
    // the bytes must then be absent too. An object without members is "{}".
    if (text == "{}\n") {
        counts = ResultCounts();
        return true;
    }
    Reader reader(text);
    if (!reader.Literal("{\n")) return false;
    ByteRun dataRun('d');
    ByteRun senseRun('s');
    uint64_t dataSize = 0;
    uint64_t senseLength = 0;
    // The members come in this order: data bytes, dataSize, sense bytes,
    // senselen. A run may repeat its kind; a count comes once.
    enum Kind { kDataByte, kDataSize, kSenseByte, kSenseLength };
    int previous = -1;
    bool last = false;
    while (!last) {
        std::string_view name;
        std::string_view value;
        if (!reader.Member(name, value, last)) return false;
        Kind kind;
        bool taken;
        if (ByteRun::IsRunName(name, 'd')) {
            kind = kDataByte;
            taken = dataRun.Take(name, value, maxDataSize, data, dataCapacity);
        } else if (name == "dataSize") {
            kind = kDataSize;
            taken = ParseNumber(value, dataSize) && dataSize <= maxDataSize;
        } else if (ByteRun::IsRunName(name, 's')) {
            kind = kSenseByte;
            taken = senseRun.Take(name, value, 256, sense, senseCapacity);
        } else if (name == "senselen") {
            kind = kSenseLength;
            taken = ParseNumber(value, senseLength) && senseLength <= 255;
        } else {
            return false;
        }
        const bool inOrder = kind > previous || (kind == previous && (kind == kDataByte || kind == kSenseByte));
        if (!taken || !inOrder) return false;
        previous = kind;
    }
    if (!dataRun.Complete(dataSize) || !senseRun.Complete(senseLength)) return false;
    counts.dataSize = dataSize;
    counts.senseLength = senseLength;
    return true;
}

}  // namespace SimDataMessage
