#include "device/osal/SimJsonText.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include <limits>
#include <memory>
#include <sstream>

namespace SimJsonText {

// The pipe's characters are little-endian, like the host's ints: a
// character is written and read as one int.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the pipe's byte order is the host's");

std::vector<uint8_t> Widen(const std::string& text) {
    // Filled in place: data messages run to millions of characters. Each
    // character is stored whole, which the compiler turns into wide stores.
    std::vector<uint8_t> wide((text.size() + 1) * 4, 0);
    uint8_t* out = wide.data();
    const char* in = text.data();
    for (size_t i = 0; i < text.size(); ++i) {
        const int32_t character = static_cast<signed char>(in[i]);
        std::memcpy(out + i * 4, &character, 4);
    }
    return wide;
}

std::string Narrow(const uint8_t* wide, size_t length) {
    // A 4-byte wchar_t is the pipe's character: the C library finds the
    // zero character in a data message's megabytes many times faster than a
    // loop here.
    static_assert(sizeof(wchar_t) == 4, "the pipe's characters are 4 bytes");
    const size_t whole = length / 4;
    size_t characters = whole;
    if (reinterpret_cast<uintptr_t>(wide) % alignof(wchar_t) == 0) {
        const wchar_t* start = reinterpret_cast<const wchar_t*>(wide);
        const wchar_t* zero = std::wmemchr(start, L'\0', whole);
        if (zero != nullptr) characters = static_cast<size_t>(zero - start);
    } else {
        for (size_t i = 0; i < whole; ++i) {
            if (wide[i * 4] == 0 && wide[i * 4 + 1] == 0 && wide[i * 4 + 2] == 0 && wide[i * 4 + 3] == 0) {
                characters = i;
                break;
            }
        }
    }
    std::string text(characters, '\0');
    // The low byte of each character, read as a whole character (the
    // compiler packs these, where it would not the bytes one by one).
    char* out = &text[0];
    for (size_t i = 0; i < characters; ++i) {
        uint32_t character;
        std::memcpy(&character, wide + i * 4, 4);
        out[i] = static_cast<char>(character & 0xFF);
    }
    return text;
}

std::string Write(const Json::Value& value) {
    Json::StyledWriter writer;
    return writer.write(value);
}

bool Parse(const std::string& text, Json::Value& value) {
    try {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (...) {
        return false;
    }
}

const Json::Value& Member(const Json::Value& object, const char* name) {
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found != nullptr ? *found : kNull;
}

int64_t IntMember(const Json::Value& object, const char* name) {
    const Json::Value& value = Member(object, name);
    return value.isInt64() ? value.asInt64() : 0;
}

uint64_t UIntMember(const Json::Value& object, const char* name) {
    const Json::Value& value = Member(object, name);
    return value.isUInt64() ? value.asUInt64() : 0;
}

std::string TextMember(const Json::Value& object, const char* name) {
    const Json::Value& value = Member(object, name);
    return value.isString() ? value.asString() : std::string();
}

bool ParseDecimalU64(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

bool ParseDecimalI64(const std::string& text, int64_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!ParseDecimalU64(negative ? text.substr(1) : text, magnitude)) return false;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return false;
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace SimJsonText
