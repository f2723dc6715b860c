/*
 * Checks two string helpers with tables of cases: a comparison of dotted version strings that is
 * true when the first is lower, and a splitter that collects the runs between delimiter
 * characters. A failing row prints its inputs, so it can be found in the table without a debugger.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/install/OSHelper.h"

TEST(OSHelperTest, CompareVersionTellsWhetherTheFirstIsLower) {
    struct Case {
        const char* first;
        const char* second;
        bool lower;
    };
    // Order matters in the mirrored pairs: 1.10 against 1.9 is false because 10 is greater than 9,
    // and the swapped row is true. Equal versions give false, since equal is not lower.
    const Case cases[] = {
        {"1.7.4", "1.7.5", true},
        {"1.7.5", "1.7.4", false},
        {"1.10", "1.9", false},  // parts compare as numbers
        {"1.9", "1.10", true},
        {"1.7.5.4", "1.7.5.4", false},
        {".1.7.5", "1.7.5.4", false},  // the empty first part is dropped; shorter list ends first
        {".1.7.4.20", "1.7.5.4", true},
        {"1.7.5.4.1", "1.7.5.4", false},
        {"", "1", false},
        {"1", "", false},
        {"..", "1", false},
        // Garbage from outside never fails: a part without a number is lowest,
        // a number past the range is held at its end.
        {"1.x", "1.0", true},
        {"1.0", "1.x", false},
        {"1.2abc", "1.3", true},
        {"99999999999999999999999", "1", false},
        {"1", "99999999999999999999999", true},
        {"-1", "0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OSHelper::CompareVersion(c.first, c.second), c.lower)
            << c.first << " vs " << c.second;
}

TEST(OSHelperTest, SplitStringKeepsOnlyNonEmptyRuns) {
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"..1..2.", ".", {"1", "2"}},
        {"1.7.5", ".", {"1", "7", "5"}},
        {"", ".", {}},
        {"...", ".", {}},
        {"a b,c", " ,", {"a", "b", "c"}},
        {"a.b", "", {"a.b"}},
    };
    for (const Case& c : cases) {
        // The vector starts with one token, so each row also proves that SplitString appends to
        // the caller's list and does not clear it. For "..1..2." the result must be kept, 1, 2.
        std::vector<std::string> tokens{"kept"};
        OSHelper::SplitString(c.text, tokens, c.delimiters);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << c.text;
    }
    EXPECT_EQ(OSHelper::GetLanguageTextFileName(), L"eng.txt");
}
