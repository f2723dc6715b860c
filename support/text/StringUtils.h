#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Small text helpers: wiping and encrypting texts, trimming, splitting,
// byte-vector and integer conversions and Base64. Free functions without
// state; any thread may call them. The narrow/wide conversions live in
// support/text/TextConversion.h.

// Overwrites every character with a zero byte (the length stays); true.
bool SecureWipe(std::string& text);

// Encrypts the text's bytes (no terminator) with the data key, wipes the
// caller's text and returns the cipher bytes as Base64.
std::string EncryptString(std::string& text);

// Base64-decodes and decrypts with the data key. Every decrypted byte is
// returned, the zero fill of the last block included (length a multiple of 16).
std::string DecryptString(const std::string& base64);

// Remove leading / trailing / both white space (std::isspace); return the text.
std::string& TrimLeft(std::string& text);
std::string& TrimRight(std::string& text);
std::string& Trim(std::string& text);

// Empties the vector, then appends the text's characters and one zero byte.
void ToCharVector(const std::string& text, std::vector<uint8_t>& bytes);

// The value of the bytes read least significant first.
void HexChVecToUint64(const std::vector<uint8_t>& bytes, uint64_t& value);

// Appends the value's significant bytes, least significant first (0 appends
// nothing); the vector is not emptied first.
void Uint64ToHexChVec(uint64_t value, std::vector<uint8_t>& bytes);

// first: the text up to the first separator (all of it when there is none);
// last: the text after the last blank, whatever the separator (all of it when
// there is no blank). A separator of 0 changes nothing.
void SplitFirstAndLastWord(const std::string& text, std::string& first, std::string& last,
                           char separator);

// One code unit per byte, each byte sign-extended.
std::wstring WidenBytes(const std::string& text);

// Base64 of RFC 4648, standard alphabet, "=" padding, no line breaks. An empty
// range leaves the output untouched; otherwise the output is replaced.
void Base64Encode(const uint8_t* data, size_t length, std::string& out);
// The vector form returns the text (empty for an empty vector).
std::string Base64Encode(const std::vector<uint8_t>& bytes);

// Decodes up to the first "=" or the first character outside the alphabet;
// the rest is ignored. A final group of two or three characters gives one or
// two bytes, a single leftover character nothing. An empty text leaves the
// output untouched; otherwise the output is replaced.
void Base64Decode(const std::string& text, std::vector<uint8_t>& out);
