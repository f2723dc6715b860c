/*
 * Examines the raw text of an HTTP answer after the connection has ended. One function takes the
 * last line as the body, the other decides from the status line and any Content-Length whether the
 * answer is a whole 200 reply. They share no state and can be called in either order.
 */
#include "update/ResponseParsing.h"

#include <cctype>

// Without any line feed, body keeps its previous value. "A\r\nOK" and "A\r\nOK\r\n" both give
// "OK"; in the second case the extra 1 subtracted drops the carriage return.
void SplitAnswerBody(const std::string& answer, std::string& body) {
    const size_t last = answer.rfind('\n');
    if (last == std::string::npos) return;
    if (last + 1 < answer.size()) {
        body = answer.substr(last + 1);
        return;
    }
    // For last == 0, last - 1 would wrap around and search the whole text.
    const size_t previous = last == 0 ? std::string::npos : answer.rfind('\n', last - 1);
    const size_t start = previous == std::string::npos ? 0 : previous + 1;
    body = last > start ? answer.substr(start, last - start - 1) : std::string();
}

bool IsCompleteOkAnswer(const std::string& answer) {
    const size_t lineEnd = answer.find('\n');
    if (lineEnd == std::string::npos) return false;
    const std::string status = answer.substr(0, lineEnd);
    // "HTTP/1.1 200" is exactly 12 characters, and that length is tested before single positions
    // are read. Position 12 must be a space or carriage return, so "HTTP/1.1 2000" is refused.
    if (status.compare(0, 7, "HTTP/1.") != 0 || status.size() < 12 || !std::isdigit(static_cast<unsigned char>(status[7])) ||
        status[8] != ' ' || status.compare(9, 3, "200") != 0 || (status.size() > 12 && status[12] != ' ' && status[12] != '\r'))
        return false;
    const size_t headEnd = answer.find("\r\n\r\n");
    // With no blank line after the headers, the status line alone decides.
    if (headEnd == std::string::npos) return true;
    size_t position = lineEnd + 1;
    while (position < headEnd) {
        // Always found, because the blank line at headEnd itself begins with a line break.
        size_t next = answer.find("\r\n", position);
        std::string line = answer.substr(position, next - position);
        position = next + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "content-length") continue;
        std::string value = line.substr(colon + 1);
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        // Eighteen digits always fit in 64 bits, so stoull cannot overflow.
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) return false;
        // With the blank line at 40 and 54 characters in total, the body is 54 - 44 = 10 and the
        // header must say 10. A repeated header is tested each time.
        if (std::stoull(value) != answer.size() - (headEnd + 4)) return false;
    }
    return true;
}

