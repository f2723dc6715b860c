// The channel's fifo names as the file system sees them: every wide unit
// written in its UTF-8 bit pattern, nothing refused (the names are the
// channel's own, made by this program).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "device/osal/MacOSALPipeApi.h"

namespace {

std::wstring Units(std::initializer_list<uint32_t> codes) {
    std::wstring text;
    for (uint32_t code : codes) text.push_back(static_cast<wchar_t>(code));
    return text;
}

TEST(MacOSALPipePathTest, NarrowPathWritesEveryUnitInItsUtf8BitPattern) {
    struct Case {
        std::wstring wide;
        std::string narrow;
    };
    const Case cases[] = {
        {L"", ""},
        {L"/tmp/rdsk_fifo_1", "/tmp/rdsk_fifo_1"},
        {Units({0x7F, 0x80, 0x7FF}), "\x7F\xC2\x80\xDF\xBF"},
        {Units({0x800, 0x20AC, 0xFFFF}), "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        {Units({0x10000, 0x1F4BE, 0x10FFFF}), "\xF0\x90\x80\x80\xF0\x9F\x92\xBE\xF4\x8F\xBF\xBF"},
        {Units({L'a', 0, L'b'}), std::string("a\0b", 3)},
        // Surrogate halves, lone or paired, pass as three bytes each.
        {Units({0xD800}), "\xED\xA0\x80"},
        {Units({0xDFFF}), "\xED\xBF\xBF"},
        {Units({0xD83D, 0xDCBE}), "\xED\xA0\xBD\xED\xB2\xBE"},
        // Values past U+10FFFF keep the four-byte pattern of their low 21 bits.
        {Units({0x110000}), "\xF4\x90\x80\x80"},
        {Units({0x1FFFFF}), "\xF7\xBF\xBF\xBF"},
        {Units({0x200000}), "\xF0\x80\x80\x80"},
        {Units({0xFFFFFFFF}), "\xF7\xBF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.narrow));
        EXPECT_EQ(MacOSALPipeApi::NarrowPath(c.wide), c.narrow);
    }
}

}  // namespace
