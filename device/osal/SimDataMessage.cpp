#include "device/osal/SimDataMessage.h"

#include <cstring>
#include <string_view>

namespace SimDataMessage {

namespace {

// Calls emit(i, digits, length) for every i below 'count' in the byte order
// of the decimal texts of i, which is the order the styled writer gives the
// members "d0", "d1", "d10", "d100", ..., "d11", ...: a walk of the decimal
// digit tree, each number before the numbers it prefixes. The decimal text
// of i comes along: the walk multiplies by ten, divides by ten and adds one
// (never to a 9), each of which changes only the text's last digit.
// The walk stops where emit answers false; true when it went to the end.
template <typename Emit>
bool ForEachInNameOrder(uint64_t count, Emit emit) {
    if (count == 0) return true;
    char digits[20] = {'0'};
    size_t length = 1;
    if (!emit(uint64_t{0}, digits, length)) return false;
    const uint64_t last = count - 1;
    const uint64_t tenthOfLast = last / 10;
    uint64_t current = 1;
    digits[0] = '1';
    for (uint64_t emitted = 0; emitted < last; ++emitted) {
        if (!emit(current, digits, length)) return false;
        if (current <= tenthOfLast) {
            current *= 10;
            digits[length++] = '0';
        } else {
            while (length > 0 && (digits[length - 1] == '9' || current >= last)) {
                current /= 10;
                --length;
            }
            // Past the last name the walk is at zero: no name follows.
            if (length == 0) digits[length++] = '0';
            ++current;
            ++digits[length - 1];
        }
    }
    return true;
}

size_t DecimalLength(uint64_t value) {
    size_t length = 1;
    while (value >= 10) {
        value /= 10;
        ++length;
    }
    return length;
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

void AppendNamed(std::string& out, const char* name, uint64_t value) {
    out.append("   \"", 4);
    out.append(name);
    out.append("\" : ", 4);
    AppendDecimal(out, value);
}

// The decimal texts of the byte values, each in four characters (the
// digits first), so that one fixed-size copy writes any of them.
struct ByteTexts {
    char text[256][4];
    uint8_t length[256];
};

const ByteTexts& ByteValueTexts() {
    static const ByteTexts texts = [] {
        ByteTexts made{};
        for (unsigned value = 0; value < 256; ++value) {
            std::string digits;
            AppendDecimal(digits, value);
            std::memcpy(made.text[value], digits.data(), digits.size());
            made.length[value] = static_cast<uint8_t>(digits.size());
        }
        return made;
    }();
    return texts;
}

// The members prefix0 ... of 'bytes', each a line `   "<prefix><index>" : <value>`
// followed by the separator the next member needs, written in place: the
// room for the longest line is made once, and what is left over cut off.
void AppendBytes(std::string& out, char prefix, const uint8_t* bytes, uint64_t count) {
    if (count == 0) return;
    const ByteTexts& values = ByteValueTexts();
    // 4 + prefix + the longest index + 4 + a value's four characters + 2.
    const size_t longestLine = 15 + DecimalLength(count - 1);
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(count) * longestLine);
    char* at = &out[start];
    ForEachInNameOrder(count, [&](uint64_t index, const char* digits, size_t length) {
        std::memcpy(at, "   \"", 4);
        at[4] = prefix;
        std::memcpy(at + 5, digits, length);
        at += 5 + length;
        std::memcpy(at, "\" : ", 4);
        at += 4;
        const uint8_t value = bytes[index];
        std::memcpy(at, values.text[value], 4);
        at += values.length[value];
        std::memcpy(at, ",\n", 2);
        at += 2;
        return true;
    });
    out.resize(static_cast<size_t>(at - out.data()));
}

// Room for the member lines of 'count' bytes, as AppendBytes makes it.
size_t BytesRoom(uint64_t count) {
    return count == 0 ? 0 : static_cast<size_t>(count) * (15 + DecimalLength(count - 1));
}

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
        value = Digits();
        if (Literal(",\n")) {
            last = false;
            return true;
        }
        last = true;
        return Literal("\n}\n") && AtEnd();
    }

    // The member `   "<prefix><digits>" : <digits>` with the separator its
    // place asks for: "\n}\n" and the end of the text after the last
    // member, ",\n" after any other.
    bool ExpectedMember(char prefix, std::string_view digits, bool last, std::string_view& value) {
        if (!Literal("   \"") || m_pos == m_end || *m_pos != prefix) return false;
        ++m_pos;
        if (!Literal(digits) || !Literal("\" : ")) return false;
        value = Digits();
        return last ? Literal("\n}\n") && AtEnd() : Literal(",\n");
    }

private:
    std::string_view Digits() {
        const char* start = m_pos;
        while (m_pos < m_end && IsDigit(*m_pos)) ++m_pos;
        return std::string_view(start, static_cast<size_t>(m_pos - start));
    }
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
    out.reserve(BytesRoom(count) + 8);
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
    out.reserve(BytesRoom(count) + BytesRoom(senseLength) + 96);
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
    // 'count' bytes have one text: their members in the walk's order, each
    // index once. Reading against that order checks all a reader of names
    // would (each name, their order, no index twice or left out) without
    // parsing and comparing the names.
    uint64_t members = 0;
    return ForEachInNameOrder(count, [&](uint64_t index, const char* digits, size_t length) {
        std::string_view value;
        ++members;
        return reader.ExpectedMember('d', std::string_view(digits, length), members == count,
                                     value) &&
               ParseByte(value, out[index]);
    });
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
