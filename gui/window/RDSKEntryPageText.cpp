/*
 * Builds the JSON unlock command from a password and wipes the encoded copy made on the way. The
 * returned text still holds the password, so wiping it is left to the caller; WipeNarrowText can
 * do that.
 */
#include "gui/window/RDSKEntryPageText.h"

#include "platform/foundation/Utf8.h"
#include "support/crypto/SecureWipe.h"

// Appends behind what `out` already holds; on refusal `out` is back at its old length.
bool AppendUtf8(const wxString& text, std::string& out) {
    const size_t start = out.size();
    if (AppendUtf8Text(std::wstring_view(text.wc_str(), text.length()), out,
                       Utf8NonScalar::kRefuse))
        return true;
    // The text may be a password: the bytes already written are wiped, not
    // only cut off.
    SecureWipe(&out[start], out.size() - start);
    out.resize(start);
    return false;
}

void WipeWideText(wxString& text) {
    if (!text.empty()) {
        wchar_t* chars = const_cast<wchar_t*>(text.wc_str());
        SecureWipe(chars, text.length() * sizeof(wchar_t));
    }
    text.clear();
}

void WipeNarrowText(std::string& text) {
    // Wiped before clear(), which resets the length but need not erase the characters.
    if (!text.empty()) SecureWipe(&text[0], text.size());
    text.clear();
}

namespace {

// Room for the frame of the message and the password at its longest
// escaped and encoded form, so the buffer never moves while it is filled.
size_t Capacity(const wxString& password) { return 160 + password.length() * 12; }

void AppendEscaped(const std::string& utf8, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    for (const char ch : utf8) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not count as below 0x20 and pass through
        // unescaped.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
}

}  // namespace

std::string BuildUnlockCommandText(const wxString& password) {
    std::string utf8;
    // Four bytes is the most UTF-8 needs per character; growing the buffer midway would leave an
    // unwiped copy behind.
    utf8.reserve(password.length() * 4 + 1);
    // Text that cannot be encoded gives a command with an empty password, not an error.
    if (!AppendUtf8(password, utf8)) utf8.clear();
    std::string text;
    text.reserve(Capacity(password));
    text += "{\n   \"CommandDetails\" : {\n      \"CommandData\" : {\n         \"Password\" : \"";
    AppendEscaped(utf8, text);
    text += "\",\n         \"timeout\" : 0\n      },\n      \"CommandID\" : 4\n   }\n}\n";
    WipeNarrowText(utf8);
    return text;
}
