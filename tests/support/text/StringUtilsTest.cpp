/*
 * Pins down the byte and text helpers: Base64 in both directions, wiping, trimming, integer
 * conversion, word splitting and widening. Base64 is held against published vectors and against
 * the openssl command on random data, while the other helpers run through tables of inputs and
 * expected results. Many tests fill the output with old content first, because the helpers differ
 * in whether they replace it, append to it or leave it alone.
 */
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/text/StringUtils.h"
#include "tests/common/TempDir.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Reads until the pipe is drained, in blocks, so the output may exceed the buffer. A command that
// could not be started gives an empty string, which is why the caller asserts that there is
// output.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, got);
    pclose(pipe);
    return output;
}

// RFC 4648 section 10.
struct Rfc4648Vector {
    const char* plain;
    const char* encoded;
};
// Lengths 1 to 6 meet each tail form twice: "f" and "foob" end in two padding signs, "fo" and
// "fooba" in one, "foo" and "foobar" in none.
const Rfc4648Vector kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

}  // namespace

TEST(Base64Test, EncodesAndDecodesTheRfc4648Vectors) {
    for (const Rfc4648Vector& vector : kRfc4648) {
        SCOPED_TRACE(vector.plain);
        EXPECT_EQ(Base64Encode(Bytes(vector.plain)), vector.encoded);
        std::vector<uint8_t> decoded;
        Base64Decode(vector.encoded, decoded);
        EXPECT_EQ(decoded, Bytes(vector.plain));
    }
}

TEST(Base64Test, MatchesOpensslOnRandomDataOfEveryTailLength) {
    TempDir dir;
    // Divided by three, 47 and 4097 leave two bytes, 49 and 1000 leave one, and 48 leaves none. 48
    // bytes also make 64 characters, the length at which openssl breaks lines by default.
    for (size_t length : {1u, 2u, 3u, 47u, 48u, 49u, 1000u, 4097u}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data(length);
        ASSERT_EQ(RAND_bytes(data.data(), static_cast<int>(length)), 1);
        dir.Write("plain.bin", std::string(data.begin(), data.end()));
        // -A keeps the output on one line without a line break at the end, so it can be compared
        // directly.
        const std::string expected =
            RunCommand("openssl base64 -A -in '" + dir.File("plain.bin") + "'");
        ASSERT_FALSE(expected.empty());
        const std::string ours = Base64Encode(data);
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(ours.find('\n'), std::string::npos);

        std::vector<uint8_t> decoded;
        Base64Decode(expected, decoded);
        EXPECT_EQ(decoded, data);
    }
}

TEST(Base64Test, RangeFormLeavesOutputUntouchedForEmptyInputAndReplacesOtherwise) {
    std::string out = "previous";
    // Empty input returns before the output is touched, so a caller that reuses a string must
    // clear it itself.
    Base64Encode(nullptr, 0, out);
    EXPECT_EQ(out, "previous");
    const uint8_t abc[] = {'A', 'B', 'C'};
    Base64Encode(abc, 3, out);
    EXPECT_EQ(out, "QUJD");

    std::vector<uint8_t> decoded = {9, 9};
    Base64Decode("", decoded);
    EXPECT_EQ(decoded, (std::vector<uint8_t>{9, 9}));
    Base64Decode("QUJD", decoded);
    EXPECT_EQ(decoded, (std::vector<uint8_t>{0x41, 0x42, 0x43}));
}

TEST(Base64Test, DecoderStopsAtPaddingOrForeignCharacterAndKeepsWholeGroups) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Three characters carry 18 bits: "QUI" gives 0x41 and 0x42, and the two bits left over are
    // dropped. A single character has only six bits, too few for a byte.
    const Case cases[] = {
        {"QUJD!QUJD", {0x41, 0x42, 0x43}},           // exclamation mark ends the text
        {"QUJD\nQUJD", {0x41, 0x42, 0x43}},          // so does a line break
        {"QUJDQQ==QUJD", {0x41, 0x42, 0x43, 0x41}},  // the first "=" ends it
        {"QUI", {0x41, 0x42}},                       // three characters: two bytes
        {"QQ", {0x41}},                              // two characters: one byte
        {"QUJDQ", {0x41, 0x42, 0x43}},               // a single leftover gives nothing
        {"Q", {}},
        {"=QUJD", {}},
        {" QUJD", {}},
        {"-_", {}},  // URL-safe alphabet is foreign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The old 7 must vanish even where nothing is decoded, as for "Q". Only an empty text
        // leaves the output as it was.
        std::vector<uint8_t> decoded = {7};
        Base64Decode(c.text, decoded);
        EXPECT_EQ(decoded, c.bytes);
    }
}

TEST(StringUtilsTest, SecureWipeZeroesEveryByteAndKeepsTheLength) {
    std::string text = "secret text";
    EXPECT_TRUE(SecureWipe(text));
    // The text has 11 characters, and the length stays readable after wiping.
    EXPECT_EQ(text, std::string(11, '\0'));
    std::string empty;
    EXPECT_TRUE(SecureWipe(empty));
    EXPECT_TRUE(empty.empty());
}

TEST(StringUtilsTest, TrimRemovesClassifiedWhiteSpaceAtTheEnds) {
    struct Case {
        const char* in;
        const char* left;
        const char* right;
        const char* both;
    };
    const Case cases[] = {
        {"  a b \t\n", "a b \t\n", "  a b", "a b"},
        {"\v\f\rx", "x", "\v\f\rx", "x"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
    };
    for (const Case& c : cases) {
        // Each trim gets its own copy, so an edit in place by one cannot change the input of the
        // next.
        std::string left = c.in, right = c.in, both = c.in;
        EXPECT_EQ(TrimLeft(left), c.left);
        EXPECT_EQ(TrimRight(right), c.right);
        EXPECT_EQ(Trim(both), c.both);
    }
    // Bytes of UTF-8 characters are not white space.
    std::string nonAscii = "\xC2\xA0x\xC2\xA0";
    // C2 A0 is the no-break space in UTF-8. Trimming single bytes of it would tear the character
    // apart.
    EXPECT_EQ(Trim(nonAscii), "\xC2\xA0x\xC2\xA0");
}

TEST(StringUtilsTest, ToCharVectorReplacesContentAndAppendsTerminator) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    ToCharVector("ab", bytes);
    // The result is one longer than the text because of the closing zero, so an empty text still
    // gives one byte.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 0}));
    ToCharVector("", bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0}));
}

TEST(StringUtilsTest, IntegerByteVectorConversionsAreLeastSignificantFirst) {
    struct Case {
        uint64_t value;
        std::vector<uint8_t> bytes;
    };
    // Only the zero bytes above the highest used one are left out: 0x0102 becomes 02 01, whereas 2
    // to the power of 56 keeps its seven low zeros. The value 0 therefore gives no bytes at all.
    const Case cases[] = {
        {0, {}},
        {0x0102, {0x02, 0x01}},
        {0xFF, {0xFF}},
        {0x0100000000000000ull, {0, 0, 0, 0, 0, 0, 0, 0x01}},
        {0xFFFFFFFFFFFFFFFFull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<uint8_t> bytes = {0xAA};  // not emptied first
        Uint64ToHexChVec(c.value, bytes);
        std::vector<uint8_t> expected = {0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(bytes, expected);

        uint64_t back = 12345;
        // Zero has an empty byte form, so one zero byte is passed instead to make sure that 12345
        // is really overwritten.
        HexChVecToUint64(c.bytes.empty() ? std::vector<uint8_t>{0} : c.bytes, back);
        EXPECT_EQ(back, c.value);
    }
    uint64_t value = 0;
    HexChVecToUint64({0x05, 0x01}, value);
    EXPECT_EQ(value, 0x0105u);
    // Bytes with high bit set must not be sign-extended into the value.
    HexChVecToUint64({0x80, 0xFF}, value);
    EXPECT_EQ(value, 0xFF80u);
}

TEST(StringUtilsTest, IntegerConversionOfEmptyOrOverlongVectorDoesNotFail) {
    uint64_t value = 7;
    // For these two calls only the return matters; the value they leave is not checked and is
    // replaced by the padded case.
    HexChVecToUint64({}, value);
    HexChVecToUint64(std::vector<uint8_t>(9, 0x11), value);
    // Leading zero bytes beyond eight do not change the value.
    std::vector<uint8_t> padded = {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0};
    HexChVecToUint64(padded, value);
    EXPECT_EQ(value, 0x1234u);
}

TEST(StringUtilsTest, SplitFirstAndLastWord) {
    struct Case {
        const char* text;
        char separator;
        const char* first;
        const char* last;
    };
    // The two halves are cut by different rules: the first ends at the first separator, the last
    // begins after the last blank whatever the separator is. So "a|b|c" with '|' gives "a" and,
    // having no blank, the whole text.
    const Case cases[] = {
        {"alpha beta", ' ', "alpha", "beta"},
        {"alpha", ' ', "alpha", "alpha"},
        {"one two three", ' ', "one", "three"},
        {"MacOS 10.15|10.15", '|', "MacOS 10.15", "10.15|10.15"},  // last part splits at the blank
        {"a|b|c", '|', "a", "a|b|c"},
        {"", ' ', "", ""},
        {"trailing ", ' ', "trailing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string first = "x", last = "y";
        SplitFirstAndLastWord(c.text, first, last, c.separator);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    std::string first = "keep", last = "these";
    // A zero separator means no split, and both outputs keep their old content.
    SplitFirstAndLastWord("a b", first, last, '\0');
    EXPECT_EQ(first, "keep");
    EXPECT_EQ(last, "these");
}

TEST(StringUtilsTest, WidenBytesSignExtendsEachByte) {
    // The bytes are widened one by one and not decoded as UTF-8: C3 80 is a single character there
    // but becomes two here. As a signed char, 0x80 is -128, hence 0xFFFFFF80.
    const std::wstring wide = WidenBytes(std::string("A\xC3\x80", 3));
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0], L'A');
    EXPECT_EQ(static_cast<int32_t>(wide[1]), static_cast<int32_t>(static_cast<signed char>(0xC3)));
    EXPECT_EQ(static_cast<uint32_t>(wide[2]), 0xFFFFFF80u);
}
