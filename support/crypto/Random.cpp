/*
 * Reads random bytes from the system device into a caller's buffer, opening and closing the device
 * within the call.
 */
#include "support/crypto/Random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

int FillRandomBytes(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (buffer == nullptr) return -1;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    // The device may hand out fewer bytes than asked: read until full.
    while (done < count) {
        const ssize_t got = ::read(fd, out + done, count - done);
        // A read interrupted by a signal is repeated; end of file or another error ends in
        // failure.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    ::close(fd);
    return done == count ? 0 : -1;
}
