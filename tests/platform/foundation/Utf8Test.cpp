// The encoder against two references: glibc's iconv from UTF-32LE to UTF-8,
// run here, and the bytes of Python's codec written into the tables
// (chr(c).encode("utf-8"), and "surrogatepass" for surrogate halves).
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Utf8.h"

namespace {

// iconv's UTF-8 form of the values, or false when it refuses them.
bool IconvUtf8(const std::vector<uint32_t>& codes, std::string& out) {
    std::string input;
    for (uint32_t code : codes)
        for (int shift = 0; shift < 32; shift += 8) input += static_cast<char>(code >> shift);
    const iconv_t converter = iconv_open("UTF-8", "UTF-32LE");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot convert UTF-32LE to UTF-8";
        return false;
    }
    std::string output(input.size() + 1, '\0');  // four bytes at most per value
    char* in = input.data();
    size_t inLeft = input.size();
    char* result = output.data();
    size_t outLeft = output.size();
    const size_t done = iconv(converter, &in, &inLeft, &result, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) {
        EXPECT_EQ(errno, EILSEQ);
        return false;
    }
    out.assign(output.data(), output.size() - outLeft);
    return true;
}

std::wstring Wide(const std::vector<uint32_t>& codes) {
    std::wstring text;
    for (uint32_t code : codes) text.push_back(static_cast<wchar_t>(code));
    return text;
}

struct Case {
    uint32_t code;
    std::string utf8;
};

// Every length's first and last value, the edges of the surrogate range and
// of the planes, and zero.
const std::vector<Case> kScalars = {
    {0x00, std::string(1, '\0')},
    {0x41, "\x41"},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0xE9, "\xC3\xA9"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0x20AC, "\xE2\x82\xAC"},
    {0xD7FF, "\xED\x9F\xBF"},
    {0xE000, "\xEE\x80\x80"},
    {0xFFFD, "\xEF\xBF\xBD"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x1F4BE, "\xF0\x9F\x92\xBE"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
};

// Surrogate halves (Python's "surrogatepass" bytes) and values past U+10FFFF
// (the four bytes of their low 21 bits, which no codec writes).
const std::vector<Case> kNonScalars = {
    {0xD800, "\xED\xA0\x80"},       {0xDBFF, "\xED\xAF\xBF"},
    {0xDC00, "\xED\xB0\x80"},       {0xDFFF, "\xED\xBF\xBF"},
    {0x110000, "\xF4\x90\x80\x80"}, {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
    {0x200000, "\xF0\x80\x80\x80"}, {0xFFFFFFFF, "\xF7\xBF\xBF\xBF"},
};

TEST(Utf8Test, ScalarValuesAreWrittenAsTheReferencesWriteThem) {
    std::vector<uint32_t> all;
    std::string allUtf8;
    for (const Case& c : kScalars) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_TRUE(IsUnicodeScalar(c.code));
        std::string reference;
        ASSERT_TRUE(IconvUtf8({c.code}, reference));
        EXPECT_EQ(reference, c.utf8);
        std::string out = "pre";
        AppendUtf8CodePoint(c.code, out);
        EXPECT_EQ(out, "pre" + c.utf8);
        all.push_back(c.code);
        allUtf8 += c.utf8;
    }
    std::string reference;
    ASSERT_TRUE(IconvUtf8(all, reference));
    EXPECT_EQ(reference, allUtf8);
    for (const Utf8NonScalar nonScalar : {Utf8NonScalar::kWrite, Utf8NonScalar::kRefuse}) {
        std::string out = "pre";
        EXPECT_TRUE(AppendUtf8Text(Wide(all), out, nonScalar));
        EXPECT_EQ(out, "pre" + allUtf8);
    }
}

TEST(Utf8Test, EmptyTextAppendsNothing) {
    for (const Utf8NonScalar nonScalar : {Utf8NonScalar::kWrite, Utf8NonScalar::kRefuse}) {
        std::string out = "pre";
        EXPECT_TRUE(AppendUtf8Text(L"", out, nonScalar));
        EXPECT_EQ(out, "pre");
    }
}

// What no codec accepts is refused on request; written in its bit pattern
// otherwise.
TEST(Utf8Test, NonScalarValuesAreRefusedOrWrittenInTheirBitPattern) {
    for (const Case& c : kNonScalars) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_FALSE(IsUnicodeScalar(c.code));
        std::string reference;
        EXPECT_FALSE(IconvUtf8({0x41, c.code}, reference));

        std::string out = "pre";
        AppendUtf8CodePoint(c.code, out);
        EXPECT_EQ(out, "pre" + c.utf8);

        out = "pre";
        EXPECT_TRUE(AppendUtf8Text(Wide({0xE9, c.code, 0x41}), out, Utf8NonScalar::kWrite));
        EXPECT_EQ(out, "pre\xC3\xA9" + c.utf8 + "A");

        // Refused: the bytes before it stay for the caller to drop or wipe.
        out = "pre";
        EXPECT_FALSE(AppendUtf8Text(Wide({0xE9, c.code, 0x41}), out, Utf8NonScalar::kRefuse));
        EXPECT_EQ(out, "pre\xC3\xA9");
    }
    // A UTF-16 pair in a UTF-32 text is two halves, not one character.
    std::string out;
    EXPECT_FALSE(AppendUtf8Text(Wide({0xD83D, 0xDCBE}), out, Utf8NonScalar::kRefuse));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(AppendUtf8Text(Wide({0xD83D, 0xDCBE}), out, Utf8NonScalar::kWrite));
    EXPECT_EQ(out, "\xED\xA0\xBD\xED\xB2\xBE");
}

}  // namespace
