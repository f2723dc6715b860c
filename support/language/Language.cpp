/*
 * Maps between locale-style language names and the system's language numbers, and from any
 * language number to the translation that serves it. Everything rests on three constant tables:
 * one is read in both directions, one adds spellings accepted only as input, and one groups
 * numbers into ranges. A name is normalised, looked up whole and then by its base part, and the
 * resulting number can be passed on to the range lookup. Nothing is modified after start-up, and a
 * miss comes back as the undetermined language or an empty string.
 */
#include "support/language/Language.h"

#include <iterator>

namespace {

// Row type of both name tables; the names point to string literals, so they stay valid for the
// whole run.
struct NamedLanguage {
    RDSKLanguage language;
    const char* name;
};

// Canonical name of every listed language. Where two languages share a name
// in the toolkit's database (Spanish and Spanish (Modern) are both "es_ES"),
// the first row is the one a name maps to.
const NamedLanguage kNamed[] = {
    {RDSK_LANG_CHINESE, "zh"},
    {RDSK_LANG_CHINESE_SIMPLIFIED, "zh_CN"},
    {RDSK_LANG_CHINESE_TRADITIONAL, "zh@Hant"},
    {RDSK_LANG_CHINESE_HONGKONG, "zh_HK"},
    {RDSK_LANG_CHINESE_MACAU, "zh_MO"},
    {RDSK_LANG_CHINESE_SINGAPORE, "zh_SG"},
    {RDSK_LANG_CHINESE_TAIWAN, "zh_TW"},
    {RDSK_LANG_ENGLISH, "en"},
    {RDSK_LANG_ENGLISH_UK, "en_GB"},
    {RDSK_LANG_ENGLISH_US, "en_US"},
    {RDSK_LANG_FRENCH, "fr_FR"},
    {RDSK_LANG_FRENCH_BELGIAN, "fr_BE"},
    {RDSK_LANG_FRENCH_CANADIAN, "fr_CA"},
    {RDSK_LANG_FRENCH_LUXEMBOURG, "fr_LU"},
    {RDSK_LANG_FRENCH_MONACO, "fr_MC"},
    {RDSK_LANG_FRENCH_SWISS, "fr_CH"},
    {RDSK_LANG_GERMAN, "de_DE"},
    {RDSK_LANG_GERMAN_AUSTRIAN, "de_AT"},
    {RDSK_LANG_GERMAN_BELGIUM, "de_BE"},
    {RDSK_LANG_GERMAN_LIECHTENSTEIN, "de_LI"},
    {RDSK_LANG_GERMAN_LUXEMBOURG, "de_LU"},
    {RDSK_LANG_GERMAN_SWISS, "de_CH"},
    {RDSK_LANG_ITALIAN, "it_IT"},
    {RDSK_LANG_ITALIAN_SWISS, "it_CH"},
    {RDSK_LANG_JAPANESE, "ja_JP"},
    {RDSK_LANG_KOREAN, "ko_KR"},
    {RDSK_LANG_PORTUGUESE, "pt_PT"},
    {RDSK_LANG_PORTUGUESE_BRAZILIAN, "pt_BR"},
    {RDSK_LANG_RUSSIAN, "ru_RU"},
    {RDSK_LANG_RUSSIAN_UKRAINE, "ru_UA"},
    {RDSK_LANG_SPANISH, "es_ES"},
    {RDSK_LANG_SPANISH_ARGENTINA, "es_AR"},
    {RDSK_LANG_SPANISH_BOLIVIA, "es_BO"},
    {RDSK_LANG_SPANISH_CHILE, "es_CL"},
    {RDSK_LANG_SPANISH_COLOMBIA, "es_CO"},
    {RDSK_LANG_SPANISH_COSTA_RICA, "es_CR"},
    {RDSK_LANG_SPANISH_DOMINICAN_REPUBLIC, "es_DO"},
    {RDSK_LANG_SPANISH_ECUADOR, "es_EC"},
    {RDSK_LANG_SPANISH_EL_SALVADOR, "es_SV"},
    {RDSK_LANG_SPANISH_GUATEMALA, "es_GT"},
    {RDSK_LANG_SPANISH_HONDURAS, "es_HN"},
    {RDSK_LANG_SPANISH_MEXICAN, "es_MX"},
    {RDSK_LANG_SPANISH_MODERN, "es_ES"},
    {RDSK_LANG_SPANISH_NICARAGUA, "es_NI"},
    {RDSK_LANG_SPANISH_PANAMA, "es_PA"},
    {RDSK_LANG_SPANISH_PARAGUAY, "es_PY"},
    {RDSK_LANG_SPANISH_PERU, "es_PE"},
    {RDSK_LANG_SPANISH_PUERTO_RICO, "es_PR"},
    {RDSK_LANG_SPANISH_URUGUAY, "es_UY"},
    {RDSK_LANG_SPANISH_US, "es_US"},
    {RDSK_LANG_SPANISH_VENEZUELA, "es_VE"},
};

// Further names the toolkit's database gives listed languages.
const NamedLanguage kAliases[] = {
    {RDSK_LANG_CHINESE_SIMPLIFIED, "zh@Hans"},
    {RDSK_LANG_FRENCH, "fr"},
    {RDSK_LANG_GERMAN, "de"},
    {RDSK_LANG_ITALIAN, "it"},
    {RDSK_LANG_JAPANESE, "ja"},
    {RDSK_LANG_KOREAN, "ko"},
    {RDSK_LANG_PORTUGUESE, "pt"},
    {RDSK_LANG_RUSSIAN, "ru"},
    {RDSK_LANG_SPANISH, "es"},
};

// Compares case-sensitively, so "de_ch" finds nothing. No row carries RDSK_LANG_UNDETERMINED,
// which lets that value mean "not found" to the caller.
RDSKLanguage FindExact(const std::string& name) {
    for (const NamedLanguage& row : kNamed)
        if (name == row.name) return row.language;
    for (const NamedLanguage& row : kAliases)
        if (name == row.name) return row.language;
    return RDSK_LANG_UNDETERMINED;
}

// Both ends are inclusive; a language without regional forms, such as Japanese, has first equal to
// last. A range covers whatever numbers lie between its ends, so a language numbered inside it is
// served by that translation without a new row.
struct Range {
    int32_t first;
    int32_t last;
    RDSKLanguage translated;
};

// The translated languages and the numbers each one serves.
const Range kTranslated[] = {
    {RDSK_LANG_CHINESE, RDSK_LANG_CHINESE_TAIWAN, RDSK_LANG_CHINESE_SIMPLIFIED},
    {RDSK_LANG_FRENCH, RDSK_LANG_FRENCH_SWISS, RDSK_LANG_FRENCH},
    {RDSK_LANG_GERMAN, RDSK_LANG_GERMAN_SWISS, RDSK_LANG_GERMAN},
    {RDSK_LANG_ITALIAN, RDSK_LANG_ITALIAN_SWISS, RDSK_LANG_ITALIAN},
    {RDSK_LANG_JAPANESE, RDSK_LANG_JAPANESE, RDSK_LANG_JAPANESE},
    {RDSK_LANG_KOREAN, RDSK_LANG_KOREAN, RDSK_LANG_KOREAN},
    {RDSK_LANG_PORTUGUESE, RDSK_LANG_PORTUGUESE_BRAZILIAN, RDSK_LANG_PORTUGUESE},
    {RDSK_LANG_RUSSIAN, RDSK_LANG_RUSSIAN_UKRAINE, RDSK_LANG_RUSSIAN},
    {RDSK_LANG_SPANISH, RDSK_LANG_SPANISH_VENEZUELA, RDSK_LANG_SPANISH},
};

}  // namespace

RDSKLanguage LanguageFromCanonicalName(const std::string& canonicalName) {
    // Without a dot, find gives npos and substr keeps the whole name. "de-CH.UTF-8" becomes
    // "de-CH" here and "de_CH" after the loop.
    std::string name = canonicalName.substr(0, canonicalName.find('.'));
    for (char& c : name)
        if (c == '-') c = '_';
    if (name.empty()) return RDSK_LANG_UNDETERMINED;

    // The whole name goes first, so that "zh_TW" keeps its own number instead of collapsing to
    // plain Chinese.
    const RDSKLanguage exact = FindExact(name);
    if (exact != RDSK_LANG_UNDETERMINED) return exact;

    // An unlisted region or script of a listed language: its base language.
    const std::string base = name.substr(0, name.find_first_of("_@"));
    if (base == "zh") return RDSK_LANG_CHINESE;
    if (base == "en") return RDSK_LANG_ENGLISH;
    // With no separator the base is the full name, which has already missed. Otherwise the base is
    // looked up: "es_419" gives "es", an alias of Spanish.
    if (base.size() == name.size()) return RDSK_LANG_UNDETERMINED;
    return FindExact(base);
}

// Reads kNamed only, so an alias is never returned. The round trip can change the number: Spanish
// (Modern), 191, gives "es_ES", which maps back to 179.
std::string LanguageCanonicalName(int32_t language) {
    for (const NamedLanguage& row : kNamed)
        if (row.language == language) return row.name;
    return std::string();
}

// The ranges do not overlap, so row order is irrelevant. For example, 84 lies in 79 to 84 and
// gives French, while 58 lies in none.
RDSKLanguage ToTranslatedLanguage(int32_t language) {
    for (const Range& range : kTranslated)
        if (language >= range.first && language <= range.last) return range.translated;
    return RDSK_LANG_UNDETERMINED;
}

std::wstring LanguageTextFileName() { return L"eng.txt"; }
