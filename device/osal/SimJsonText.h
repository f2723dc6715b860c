#pragma once

// The texts of the simulator's command protocol: JSON written in the styled
// form (three-space indentation, one member per line, final line feed), each
// byte carried on the pipe as one 4-byte character, and the readers that turn
// an answer back into values without ever throwing.

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace SimJsonText {

// Every byte becomes one little-endian 4-byte character (the byte
// sign-extended), followed by one zero character.
std::vector<uint8_t> Widen(const std::string& text);
// The low byte of each character up to the first zero character.
std::string Narrow(const uint8_t* wide, size_t length);

std::string Write(const Json::Value& value);
// False when the text is not JSON (comments are allowed).
bool Parse(const std::string& text, Json::Value& value);

// A member of an object; null when the value is no object or lacks it.
const Json::Value& Member(const Json::Value& object, const char* name);
// A member read as a number: a missing or non-numeric member reads as 0.
int64_t IntMember(const Json::Value& object, const char* name);
uint64_t UIntMember(const Json::Value& object, const char* name);
// A member read as text: a missing or non-text member reads as empty.
std::string TextMember(const Json::Value& object, const char* name);

// Decimal texts: digits only (an optional minus sign for the signed form),
// no blanks, within the type's range.
bool ParseDecimalU64(const std::string& text, uint64_t& value);
bool ParseDecimalI64(const std::string& text, int64_t& value);

}  // namespace SimJsonText
