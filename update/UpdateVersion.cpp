/*
 * Compares dotted versions number by number and cuts version texts into the parts others need.
 * IsNewerVersion splits both texts, converts every part and refuses the comparison when one does
 * not parse. The functions keep no state.
 */
#include "update/UpdateVersion.h"

#include <vector>

namespace {

// One dotted part as a number; false for an empty part, a character other
// than a digit, or a value past the 32-bit range.
bool PartValue(const std::string& part, long& value) {
    // Nine digits give at most 999999999, which fits a 32-bit long, so the sum below cannot
    // overflow. Longer parts are refused even when leading zeros make them small.
    if (part.empty() || part.size() > 9) return false;
    value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::vector<std::string> SplitDots(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // Empty parts are kept, so "1..2" gives "1", "" and "2", and PartValue then rejects the
        // text.
        parts.push_back(
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

bool IsNewerVersion(const std::string& current, const std::string& offered) {
    if (current.empty() || offered.empty()) return false;
    const std::vector<std::string> a = SplitDots(current);
    const std::vector<std::string> b = SplitDots(offered);
    std::vector<long> x, y;
    for (const std::string& part : a) {
        long value = 0;
        if (!PartValue(part, value)) return false;
        x.push_back(value);
    }
    for (const std::string& part : b) {
        long value = 0;
        if (!PartValue(part, value)) return false;
        y.push_back(value);
    }
    // The first differing part decides, as a number: 1.10 is newer than 1.9 because 10 is above 9.
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i];
    return y.size() > x.size();
}

std::string BridgeVersionPart(const std::string& version) {
    return version.size() < 12 ? std::string("_INVALID") : "_" + version.substr(8, 4);
}

void SplitVersionAndDigest(const std::string& text, std::string& version, std::string& digest) {
    const size_t firstBlank = text.find(' ');
    const size_t lastBlank = text.rfind(' ');
    version = firstBlank == std::string::npos ? text : text.substr(0, firstBlank);
    // With a blank at the very end the digest comes out empty.
    digest = lastBlank == std::string::npos ? text : text.substr(lastBlank + 1);
}
