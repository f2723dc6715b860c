#pragma once

#include <cstdint>
#include <string>

// The interface languages as the whole system numbers them. The numbers are
// the toolkit's language identifiers of the generation the design was made
// with (German 88, Korean 124, ...); the toolkit on this machine numbers its
// languages differently, so a language crosses that boundary only by its
// canonical name ("de_CH"), never by its number. Only the languages the
// system uses are listed: the translated ones with their regional forms, the
// English forms and the undetermined language.
enum RDSKLanguage : int32_t {
    RDSK_LANG_DEFAULT = 0,
    RDSK_LANG_UNDETERMINED = 1,

    RDSK_LANG_CHINESE = 44,
    RDSK_LANG_CHINESE_SIMPLIFIED = 45,
    RDSK_LANG_CHINESE_TRADITIONAL = 46,
    RDSK_LANG_CHINESE_HONGKONG = 47,
    RDSK_LANG_CHINESE_MACAU = 48,
    RDSK_LANG_CHINESE_SINGAPORE = 49,
    RDSK_LANG_CHINESE_TAIWAN = 50,

    RDSK_LANG_ENGLISH = 57,
    RDSK_LANG_ENGLISH_UK = 58,
    RDSK_LANG_ENGLISH_US = 59,

    RDSK_LANG_FRENCH = 79,
    RDSK_LANG_FRENCH_BELGIAN = 80,
    RDSK_LANG_FRENCH_CANADIAN = 81,
    RDSK_LANG_FRENCH_LUXEMBOURG = 82,
    RDSK_LANG_FRENCH_MONACO = 83,
    RDSK_LANG_FRENCH_SWISS = 84,

    RDSK_LANG_GERMAN = 88,
    RDSK_LANG_GERMAN_AUSTRIAN = 89,
    RDSK_LANG_GERMAN_BELGIUM = 90,
    RDSK_LANG_GERMAN_LIECHTENSTEIN = 91,
    RDSK_LANG_GERMAN_LUXEMBOURG = 92,
    RDSK_LANG_GERMAN_SWISS = 93,

    RDSK_LANG_ITALIAN = 109,
    RDSK_LANG_ITALIAN_SWISS = 110,
    RDSK_LANG_JAPANESE = 111,
    RDSK_LANG_KOREAN = 124,

    RDSK_LANG_PORTUGUESE = 153,
    RDSK_LANG_PORTUGUESE_BRAZILIAN = 154,
    RDSK_LANG_RUSSIAN = 159,
    RDSK_LANG_RUSSIAN_UKRAINE = 160,

    RDSK_LANG_SPANISH = 179,
    RDSK_LANG_SPANISH_ARGENTINA = 180,
    RDSK_LANG_SPANISH_BOLIVIA = 181,
    RDSK_LANG_SPANISH_CHILE = 182,
    RDSK_LANG_SPANISH_COLOMBIA = 183,
    RDSK_LANG_SPANISH_COSTA_RICA = 184,
    RDSK_LANG_SPANISH_DOMINICAN_REPUBLIC = 185,
    RDSK_LANG_SPANISH_ECUADOR = 186,
    RDSK_LANG_SPANISH_EL_SALVADOR = 187,
    RDSK_LANG_SPANISH_GUATEMALA = 188,
    RDSK_LANG_SPANISH_HONDURAS = 189,
    RDSK_LANG_SPANISH_MEXICAN = 190,
    RDSK_LANG_SPANISH_MODERN = 191,
    RDSK_LANG_SPANISH_NICARAGUA = 192,
    RDSK_LANG_SPANISH_PANAMA = 193,
    RDSK_LANG_SPANISH_PARAGUAY = 194,
    RDSK_LANG_SPANISH_PERU = 195,
    RDSK_LANG_SPANISH_PUERTO_RICO = 196,
    RDSK_LANG_SPANISH_URUGUAY = 197,
    RDSK_LANG_SPANISH_US = 198,
    RDSK_LANG_SPANISH_VENEZUELA = 199,
};

// The language a canonical name stands for, as the toolkit's language
// database spells it ("de_CH", "zh_TW", "zh@Hans", "es_419"). A blank-free
// name with "-" in place of "_" and a ".encoding" suffix are accepted too.
// A region the system does not list falls back to its base language
// ("de_IT" is German); anything else is RDSK_LANG_UNDETERMINED.
RDSKLanguage LanguageFromCanonicalName(const std::string& canonicalName);

// The canonical name of a listed language ("de_DE" for German, "de_CH" for
// German (Swiss)); empty for a number the system does not list, and for 0
// and 1, which name no language.
std::string LanguageCanonicalName(int32_t language);

// The translated language that serves a language: every Chinese form gives
// Simplified Chinese, every other regional form its base language; a
// language without a translation, English included, gives
// RDSK_LANG_UNDETERMINED (the built-in English texts).
RDSKLanguage ToTranslatedLanguage(int32_t language);

// The file name of the notice texts (notice_eu_gdpr/) a page shows: the
// default language's text in every language, "eng.txt".
std::wstring LanguageTextFileName();
