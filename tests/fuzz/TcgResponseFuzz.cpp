// Fuzz target: an answer from the drive, as received, through the TCG
// response parser and every typed accessor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/tcg/TCGResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TCGResponse response;
    const bool parsed = response.Parse(data, size);
    if (!parsed && response.GetTokenCount() != 0) abort();

    // The tokens never hold more bytes than the SubPacket the drive stated.
    size_t tokenBytes = 0;
    for (size_t i = 0; i < response.GetTokenCount(); ++i)
        tokenBytes += response.GetToken(i)->size();
    if (parsed && tokenBytes > response.GetSubPacketLength()) abort();

    // Every accessor at every position, and one past the end.
    for (size_t i = 0; i <= response.GetTokenCount(); ++i) {
        uint64_t value64 = 0;
        uint32_t value32 = 0;
        uint8_t value8 = 0;
        uint8_t bytes[33];
        response.GetTokenType(i);
        response.GetUint(value64, i);
        response.GetUint32(value32, i);
        response.GetUint8(value8, i);
        response.GetBytes(bytes, sizeof(bytes), i);
        response.GetString(i);
    }
    response.GetComPacketLength();
    response.GetPacketLength();
    return 0;
}
