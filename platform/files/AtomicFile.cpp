/*
 * Builds the new file beside the target and renames it into place only if every earlier step
 * succeeded, with ok carrying a failure through to the cleanup.
 */
#include "platform/files/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

bool WriteWholeFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
    if (path.empty() || path.back() == '/') return false;
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp creates the file with owner-only access; fchmod sets the mode exactly, unaffected by
    // the umask.
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) ok = false;
        else done += static_cast<size_t>(wrote);
    }
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}
