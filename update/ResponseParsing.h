#pragma once

#include <string>

// Reading an update server's answer: pure text functions without state.

// The body of an answer: the text after its last line feed, or, when the
// answer ends with one, its last line without the line's last character.
// No line feed: the body stays as it was.
void SplitAnswerBody(const std::string& answer, std::string& body);

// True when the answer's status line is HTTP/1.x 200 and, when it gives a
// Content-Length, the bytes after the blank line number exactly that many.
bool IsCompleteOkAnswer(const std::string& answer);
