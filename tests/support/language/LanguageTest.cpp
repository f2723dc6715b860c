/*
 * Checks the conversions between locale names and the system's language numbers, and the reduction
 * of a regional number to the language that has a translation. The first test goes from name to
 * number with a fixed table, the second goes from number to name and back, and the third walks
 * whole number ranges and their neighbours. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/language/Language.h"

namespace {

struct NameCase {
    const char* name;
    int32_t language;
};

}  // namespace

// Names as the toolkit on this machine reports them for its languages, and
// what the system takes each for.
TEST(LanguageTest, CanonicalNamesMapToTheSystemsNumbers) {
    // An unlisted region falls back to its language: en_AU gives 57 like en, and de_IT gives 88
    // like de. A region combined with a script can also fall back, as zh_HK@Hans gives 44 and not
    // 47. Language codes must match whole and in lower case, so d, dee_DE and DE_de all end at 1.
    const NameCase cases[] = {
        {"zh", 44},          {"zh_CN", 45},       {"zh@Hans", 45},     {"zh@Hant", 46},
        {"zh_HK", 47},       {"zh_MO", 48},       {"zh_SG", 49},       {"zh_TW", 50},
        {"zh_HK@Hans", 44},  {"en", 57},          {"en_GB", 58},       {"en_US", 59},
        {"en_AU", 57},       {"fr", 79},          {"fr_FR", 79},       {"fr_BE", 80},
        {"fr_CA", 81},       {"fr_LU", 82},       {"fr_MC", 83},       {"fr_CH", 84},
        {"fr_SN", 79},       {"de", 88},          {"de_DE", 88},       {"de_AT", 89},
        {"de_BE", 90},       {"de_LI", 91},       {"de_LU", 92},       {"de_CH", 93},
        {"de_IT", 88},       {"it", 109},         {"it_IT", 109},      {"it_CH", 110},
        {"it_SM", 109},      {"ja", 111},         {"ja_JP", 111},      {"ko", 124},
        {"ko_KR", 124},      {"ko_KP", 124},      {"pt", 153},         {"pt_PT", 153},
        {"pt_BR", 154},      {"pt_AO", 153},      {"ru", 159},         {"ru_RU", 159},
        {"ru_UA", 160},      {"ru_BY", 159},      {"es", 179},         {"es_ES", 179},
        {"es_AR", 180},      {"es_BO", 181},      {"es_CL", 182},      {"es_CO", 183},
        {"es_CR", 184},      {"es_DO", 185},      {"es_EC", 186},      {"es_SV", 187},
        {"es_GT", 188},      {"es_HN", 189},      {"es_MX", 190},      {"es_NI", 192},
        {"es_PA", 193},      {"es_PY", 194},      {"es_PE", 195},      {"es_PR", 196},
        {"es_UY", 197},      {"es_US", 198},      {"es_VE", 199},      {"es_419", 179},
        // Other spellings of the same names.
        {"de-CH", 93},       {"zh-TW", 50},       {"de_CH.UTF-8", 93}, {"pt_BR.utf8", 154},
        // Languages the system does not know, and names that are none.
        {"nl", 1},           {"nl_NL", 1},        {"gsw_CH", 1},       {"ksh_DE", 1},
        {"nds_DE", 1},       {"", 1},             {"_DE", 1},          {"@Hans", 1},
        {"d", 1},            {"dee_DE", 1},       {"DE_de", 1},        {"C", 1},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(LanguageFromCanonicalName(c.name), c.language) << c.name;
}

TEST(LanguageTest, EveryListedLanguageHasANameThatLeadsBackToIt) {
    int listed = 0;
    for (int32_t number = 0; number < 256; ++number) {
        const std::string name = LanguageCanonicalName(number);
        // An empty name marks a number without a language; skipping it keeps the count below to
        // listed ones.
        if (name.empty()) continue;
        ++listed;
        // Spanish (Modern) shares its name with Spanish.
        const int32_t expected = number == RDSK_LANG_SPANISH_MODERN ? RDSK_LANG_SPANISH : number;
        EXPECT_EQ(LanguageFromCanonicalName(name), expected) << number << " " << name;
    }
    // One term per language group, 51 in all, so a dropped or added entry fails here even if its
    // name converts back correctly.
    EXPECT_EQ(listed, 7 + 3 + 6 + 6 + 2 + 1 + 1 + 2 + 2 + 21);
    EXPECT_EQ(LanguageCanonicalName(RDSK_LANG_GERMAN_SWISS), "de_CH");
    EXPECT_EQ(LanguageCanonicalName(RDSK_LANG_UNDETERMINED), "");
    EXPECT_EQ(LanguageCanonicalName(-1), "");
}

TEST(LanguageTest, RegionalFormsReduceToTheTranslatedLanguage) {
    struct Range {
        int32_t first;
        int32_t last;
        int32_t translated;
    };
    // Chinese is the one group that does not reduce to its first number: 44 to 50 all give 45, the
    // number of zh_CN.
    const Range ranges[] = {{44, 50, 45},    {79, 84, 79},    {88, 93, 88},
                            {109, 110, 109}, {111, 111, 111}, {124, 124, 124},
                            {153, 154, 153}, {159, 160, 159}, {179, 199, 179}};
    for (const Range& range : ranges) {
        for (int32_t number = range.first; number <= range.last; ++number)
            EXPECT_EQ(ToTranslatedLanguage(number), range.translated) << number;
    }
    // The neighbours of the ranges have no translation (Italian (Swiss) and
    // Japanese are neighbours of each other).
    for (int32_t number : {43, 51, 78, 85, 87, 94, 108, 112, 123, 125, 152, 155, 158, 161, 178, 200})
        EXPECT_EQ(ToTranslatedLanguage(number), RDSK_LANG_UNDETERMINED) << number;
    // 57 to 59 are the English numbers of the first table; they have no translated language
    // either.
    for (int32_t number : {-1, 0, 1, 57, 58, 59, 55, 1000})
        EXPECT_EQ(ToTranslatedLanguage(number), RDSK_LANG_UNDETERMINED) << number;
}
