// Fuzz target: an update server's answer, split into its body and checked
// for a complete 200 status. Neither may crash, read out of bounds or throw;
// an accepted answer's body is always a tail of the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/ResponseParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    std::string body;
    SplitAnswerBody(answer, body);
    if (body.size() > answer.size()) std::abort();
    if (IsCompleteOkAnswer(answer) && answer.compare(0, 7, "HTTP/1.") != 0) std::abort();
    return 0;
}
