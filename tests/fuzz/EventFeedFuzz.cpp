// Fuzz target: the simulator's event feed as the agent reads it. The input
// is cut into the history already in the feed when the agent starts (its
// length is the first byte) and the pieces appended later, one poll after
// each (a length byte before each piece), so lines arrive split at every
// place. The history must never be reported, and no more events than whole
// lines appended after the start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/UsbDeviceSource.h"

namespace {

std::string MakeFolder() {
    char pattern[] = "/tmp/rdsk_fuzz_feed_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    return pattern;
}

void Append(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) abort();
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::string folder = MakeFolder();
    static const std::string feed = folder + "/events";
    unlink(feed.c_str());

    size_t history = data[0];
    size_t pos = 1;
    if (history > size - pos) history = size - pos;
    Append(feed, data + pos, history);
    pos += history;

    SimEventFeedSource source(feed);
    source.Start();
    size_t lines = 0;
    size_t events = 0;
    while (pos < size) {
        size_t chunk = data[pos++];
        if (chunk > size - pos) chunk = size - pos;
        Append(feed, data + pos, chunk);
        for (size_t i = 0; i < chunk; ++i) lines += data[pos + i] == '\n';
        pos += chunk;
        std::vector<UsbDeviceEvent> arrived, removed;
        source.Poll(&arrived, &removed);
        for (const UsbDeviceEvent& device : arrived)
            if (!device.emulated) abort();
        events += arrived.size() + removed.size();
        if (events > lines) abort();
    }
    return 0;
}
