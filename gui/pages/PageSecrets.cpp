/*
 * Builds the JSON security command from a page's texts, tests passwords for printable ASCII, and
 * overwrites secrets before their memory is released. BuildSecurityCommand copies UTF-8 texts into
 * a JSON tree, wipes its local password copies, serialises the tree, then wipes the password
 * values inside it.
 */
#include "gui/pages/PageSecrets.h"

#include <json/json.h>

#include "command/logic/BLCommand.h"
#include "support/crypto/SecureWipe.h"

void WipeSecretText(wxString& text) {
    if (!text.empty()) {
        wchar_t* chars = const_cast<wchar_t*>(text.wc_str());
        // The size is in bytes: 8 characters of 4 bytes make 32. It must run before clear, which
        // drops the length.
        SecureWipe(chars, text.length() * sizeof(wchar_t));
    }
    text.clear();
}

void WipeSecretText(std::string& text) {
    if (!text.empty()) SecureWipe(&text[0], text.size());
    text.clear();
}

namespace {

std::string ToUtf8(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.data() == nullptr) return std::string();
    return std::string(utf8.data(), utf8.length());
}

// The JSON value's own copy of a text, overwritten in place.
void WipeJsonText(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    // getString yields pointers into the value's own storage; asString would return a copy and
    // leave the original intact.
    if (value.isString() && value.getString(&begin, &end) && begin != nullptr && end > begin)
        SecureWipe(const_cast<char*>(begin), static_cast<size_t>(end - begin));
}

}  // namespace

std::string BuildSecurityCommand(int32_t mode, const wxString& userName, const wxString& password,
                                 const wxString& newPassword) {
    Json::Value root;
    Json::Value& details = root["CommandDetails"];
    details["CommandID"] = static_cast<int>(CMD_SECURITY);
    Json::Value& data = details["CommandData"];
    data["Mode"] = static_cast<int>(mode);
    std::string user = ToUtf8(userName);
    std::string secret = ToUtf8(password);
    std::string newSecret = ToUtf8(newPassword);
    data["UserName"] = user;
    data["Password"] = secret;
    data["NewPassword"] = newSecret;
    WipeSecretText(secret);
    WipeSecretText(newSecret);

    Json::StyledWriter writer;
    std::string text = writer.write(root);
    // Only after writing, since data refers into the tree being serialised.
    WipeJsonText(data["Password"]);
    WipeJsonText(data["NewPassword"]);
    return text;
}

bool IsInPasswordCharacterSet(const wxString& password) {
    for (wxString::const_iterator it = password.begin(); it != password.end(); ++it) {
        const wxUniChar c = *it;
        // A space (0x20) fails; an empty password passes.
        if (c.GetValue() < 0x21 || c.GetValue() > 0x7E) return false;
    }
    return true;
}
