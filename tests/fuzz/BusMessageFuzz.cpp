// Fuzz target: what a peer sends on the notification bus, through the
// message reader. The input is cut into pieces (a length byte before each),
// the way a peer's writes may arrive. The reader must never accept more than
// its capacity, and only ever accept one of the exact names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/notify/NotificationBus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BusMessageReader reader;
    size_t pos = 0;
    size_t fed = 0;
    bool overflow = false;
    while (pos < size) {
        size_t chunk = data[pos++];
        if (chunk > size - pos) chunk = size - pos;
        if (!reader.Feed(data + pos, chunk)) overflow = true;
        else fed += chunk;
        pos += chunk;
    }
    if (fed > BusMessageReader::kMaxBytes) abort();
    BusMessage message;
    if (reader.Finish(&message)) {
        if (overflow) abort();
        const char* name = BusMessageName(message);
        if (std::strlen(name) != fed) abort();
    }
    return 0;
}
