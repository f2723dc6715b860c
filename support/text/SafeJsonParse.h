#pragma once

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>

// Parses JSON text from outside without letting it end the process: the
// reader throws on a text nested past its stack limit (a 2 KB answer of
// 1,001 brackets does it), so such a text, like any other that does not
// parse, gives false. Comments are allowed as the classic reader allows
// them; nothing after the value is refused.
inline constexpr int kMaxJsonNesting = 100;

inline bool SafeParseJson(const std::string& text, Json::Value& root, std::string* errors = nullptr) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["stackLimit"] = kMaxJsonNesting;
    std::string messages;
    bool parsed = false;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &messages);
    } catch (const std::exception& error) {
        messages = error.what();
        parsed = false;
    }
    if (!parsed) root = Json::Value();
    if (errors != nullptr) *errors = messages;
    return parsed;
}
