#include "device/osal/MacOSALPipeApi.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include "device/osal/PipeApiFraming.h"
#include "platform/foundation/Utf8.h"
#include "support/clock/Sleeper.h"

namespace {

// Owner read and write only, whatever the umask says.
constexpr mode_t kOwnerOnly = 0600;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// How often an open of a fifo whose reader is not there yet is tried again.
constexpr uint32_t kOpenRetryMs = 10;
// The farewell: the wide text "ACK" with its zero character, without header.
constexpr uint8_t kFarewell[16] = {'A', 0, 0, 0, 'C', 0, 0, 0, 'K', 0, 0, 0, 0, 0, 0, 0};

// The C library keeps the process's open semaphores in one table; opening
// and closing go through this lock so that two threads of the process (the
// simulator's hand-shake thread and a test's client) never meet in it.
std::mutex g_semaphoreTable;

// A fifo of ours: not a link, not another user's file, not a regular file.
bool IsOwnFifo(const struct stat& st) {
    return S_ISFIFO(st.st_mode) && st.st_uid == geteuid();
}

bool PathIsOwnFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && IsOwnFifo(st);
}

// The open descriptor is still the fifo that was checked by path.
bool DescriptorIsOwnFifo(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && IsOwnFifo(st);
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool SetNonBlocking(int fd, bool nonBlocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

// Waits for a descriptor to become ready; false on time-out or error.
bool WaitReady(int fd, short events, int32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            wait = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
        }
        struct pollfd entry {fd, events, 0};
        const int n = poll(&entry, 1, wait);
        if (n > 0) return true;  // readable, or hung up: the read tells which
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// SIGPIPE is held back in every thread that writes to the channel, from its
// first write on, so that a reader that went away fails the write (EPIPE)
// instead of ending the process. Held once per thread rather than around each
// write: a message of a megabyte is hundreds of writes, and three system calls
// for the mask around each cost more than the write itself.
void HoldSigpipeInThisThread() {
    thread_local bool held = false;
    if (held) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    held = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

// A write that met EPIPE raised SIGPIPE for this thread: it is taken, so that
// it never reaches the process once the signal is let through again.
void ConsumeRaisedSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const struct timespec now {0, 0};
    while (sigtimedwait(&set, nullptr, &now) < 0 && errno == EINTR) {
    }
}

bool WriteFd(int fd, const uint8_t* bytes, size_t length, int32_t timeoutMs) {
    HoldSigpipeInThisThread();
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (!WaitReady(fd, POLLOUT, timeoutMs)) return false;
            continue;
        }
        if (n < 0 && errno == EPIPE) ConsumeRaisedSigpipe();
        return false;
    }
    return true;
}

// Reads what the non-blocking descriptor has, trying again without sleeping
// for a short while when the policy of this thread says so: bytes read, or -1
// with errno set (EAGAIN: nothing came, the caller sleeps in poll).
ssize_t ReadWithSpin(int fd, uint8_t* buffer, size_t max) {
    static const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    thread_local PipeApiFraming::SpinBeforeSleep spin(processors);
    if (!spin.ShouldSpin()) {
        errno = EAGAIN;
        return -1;
    }
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(PipeApiFraming::SpinBeforeSleep::kSpinMicros);
    do {
        const ssize_t n = read(fd, buffer, max);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) {
            spin.SpinFound(true);
            return n;
        }
    } while (std::chrono::steady_clock::now() < end);
    spin.SpinFound(false);
    errno = EAGAIN;
    return -1;
}

// One side of the fifo pair as a byte stream for the framing.
class FdStream : public IPipeStream {
public:
    FdStream(int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd) {}

    long ReadSome(uint8_t* buffer, size_t max, int32_t timeoutMs) override {
        const ssize_t spun = ReadWithSpin(m_readFd, buffer, max);
        if (spun >= 0) return static_cast<long>(spun);
        if (errno != EAGAIN) return -1;
        for (;;) {
            if (!WaitReady(m_readFd, POLLIN, timeoutMs)) return -1;
            const ssize_t n = read(m_readFd, buffer, max);
            if (n >= 0) return static_cast<long>(n);
            if (errno == EINTR) continue;
            // Woken without data on a non-blocking descriptor: wait again.
            if (errno == EAGAIN) continue;
            return -1;
        }
    }

    bool WriteAll(const uint8_t* bytes, size_t length, int32_t timeoutMs) override {
        return WriteFd(m_writeFd, bytes, length, timeoutMs);
    }

    bool Flush() override {
        // Both descriptors are fifos (checked when they were opened): a write
        // is in the pipe when it returns, and there is no device to flush to
        // (fsync there only fails with EINVAL), so nothing is asked of the system.
        return true;
    }

private:
    int m_readFd;
    int m_writeFd;
};

// Opens a fifo of ours, refusing links and other users' files; -1 on failure.
int OpenOwnFifo(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!DescriptorIsOwnFifo(fd)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Server: the fifo exists as a fifo of ours afterwards (made when missing).
bool MakeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), kOwnerOnly) == 0) return true;
    return errno == EEXIST && PathIsOwnFifo(path);
}

void RemoveFifos(const PipeHandle& handle) {
    unlink(MacOSALPipeApi::NarrowPath(handle.FirstName).c_str());
    unlink(MacOSALPipeApi::NarrowPath(handle.SecondName).c_str());
}

}  // namespace

std::string MacOSALPipeApi::NarrowPath(const std::wstring& path) {
    // The names are the channel's own: nothing in them is refused.
    std::string out;
    AppendUtf8Text(path, out, Utf8NonScalar::kWrite);
    return out;
}

std::wstring MacOSALPipeApi::WidenPath(const std::string& path) {
    // Paths of the channel are plain ASCII in practice; other bytes pass as
    // their own code points, which NarrowPath does not give back unchanged,
    // so callers keep to ASCII names.
    std::wstring out;
    for (char c : path) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

void MacOSALPipeApi::DrainReadable(int fd) {
    if (fd < 0) return;
    uint8_t scratch[4096];
    for (;;) {
        struct pollfd entry {fd, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) return;
        const ssize_t n = read(fd, scratch, sizeof scratch);
        if (n <= 0) return;
    }
}

std::unique_ptr<PipeHandle> MacOSALPipeApi::CreatePipe(std::unique_ptr<PipeOpenRequest> request) {
    if (!request) return nullptr;
    const std::string first = NarrowPath(request->FirstName);
    const std::string second = NarrowPath(request->SecondName);
    if (first.empty() || second.empty()) return nullptr;
    if (!MakeFifo(first) || !MakeFifo(second)) return nullptr;

    auto handle = std::make_unique<PipeHandle>();
    handle->FirstName = request->FirstName;
    handle->SecondName = request->SecondName;
    handle->WriteFd = OpenOwnFifo(first, request->FirstFlags);
    if (handle->WriteFd >= 0) handle->ReadFd = OpenOwnFifo(second, request->SecondFlags);
    if (handle->ReadFd < 0 || fchmod(handle->WriteFd, kOwnerOnly) != 0 ||
        fchmod(handle->ReadFd, kOwnerOnly) != 0 || !SetNonBlocking(handle->ReadFd, true)) {
        CloseFd(handle->ReadFd);
        CloseFd(handle->WriteFd);
        return nullptr;
    }
    handle->Created = true;
    return handle;
}

bool MacOSALPipeApi::WaitForClient(const std::string& semaphoreName, int32_t timeoutMs) {
    sem_t* semaphore;
    {
        std::lock_guard<std::mutex> lock(g_semaphoreTable);
        sem_unlink(semaphoreName.c_str());
        // Owner only: a umask can take rights away from 0600, never add any.
        semaphore = sem_open(semaphoreName.c_str(), O_CREAT | O_EXCL, kOwnerOnly, 0);
    }
    if (semaphore == SEM_FAILED) {
        std::fputs("Sem Creation failed\n", stdout);
        return false;
    }
    int result;
    if (timeoutMs < 0) {
        while ((result = sem_wait(semaphore)) != 0 && errno == EINTR) {
        }
    } else {
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while ((result = sem_timedwait(semaphore, &deadline)) != 0 && errno == EINTR) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_semaphoreTable);
        sem_close(semaphore);
        sem_unlink(semaphoreName.c_str());
    }
    if (result != 0) return false;
    std::fputs("Sem signal recieved\n", stdout);
    std::fflush(stdout);
    return true;
}

int MacOSALPipeApi::TrySemaphoreName(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_semaphoreTable);
    sem_unlink(name.c_str());
    sem_t* semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, kOwnerOnly, 0);
    if (semaphore == SEM_FAILED) return errno != 0 ? errno : EEXIST;
    sem_close(semaphore);
    sem_unlink(name.c_str());
    return 0;
}

std::unique_ptr<PipeHandle> MacOSALPipeApi::OpenPipe(std::unique_ptr<PipeOpenRequest> request) {
    if (!request) return nullptr;
    const std::string first = NarrowPath(request->FirstName);
    const std::string second = NarrowPath(request->SecondName);
    // No simulator has ever made the fifos: fail at once, without waiting.
    if (!PathIsOwnFifo(first) || !PathIsOwnFifo(second)) return nullptr;

    auto handle = std::make_unique<PipeHandle>();
    handle->FirstName = request->FirstName;
    handle->SecondName = request->SecondName;
    // A non-blocking open of the reading end returns at once; the writing end
    // opens only when the simulator holds the fifo, which is tried until the
    // time-out, so that fifos left behind by a simulator that died do not
    // hang the application.
    handle->ReadFd = OpenOwnFifo(first, request->FirstFlags | O_NONBLOCK);
    if (handle->ReadFd < 0) return nullptr;
    const uint64_t start = NowMs();
    for (;;) {
        handle->WriteFd = OpenOwnFifo(second, request->SecondFlags | O_NONBLOCK);
        if (handle->WriteFd >= 0 || errno != ENXIO) break;
        if (NowMs() - start >= request->OpenTimeoutMs) break;
        SleepMs(kOpenRetryMs);
    }
    if (handle->WriteFd < 0 || !SetNonBlocking(handle->WriteFd, false)) {
        CloseFd(handle->ReadFd);
        CloseFd(handle->WriteFd);
        return nullptr;
    }
    // Nothing can be meant for us before we have asked: drop what an earlier
    // conversation left behind.
    DrainReadable(handle->ReadFd);
    return handle;
}

bool MacOSALPipeApi::NotifyServer(const std::string& semaphoreName, uint32_t delayMs) {
    const uint32_t seconds = delayMs / 1000;
    if (seconds > 0) SleepMs(seconds * 1000);
    std::lock_guard<std::mutex> lock(g_semaphoreTable);
    sem_t* semaphore = sem_open(semaphoreName.c_str(), 0);
    if (semaphore == SEM_FAILED) return true;  // no simulator waiting: nothing to signal
    sem_post(semaphore);
    sem_close(semaphore);
    return true;
}

bool MacOSALPipeApi::ConfirmServer(std::unique_ptr<int> token) {
    token.reset();
    return true;
}

bool MacOSALPipeApi::ReadMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) {
    if (!request || !IsPipeValid(handle)) return false;
    FdStream stream(handle->ReadFd, handle->WriteFd);
    return PipeApiFraming::ReadFrame(stream, static_cast<uint8_t*>(request->Buffer),
                                     request->Length, request->Transferred, request->TimeoutMs);
}

bool MacOSALPipeApi::WriteMessage(PipeHandle* handle, std::unique_ptr<PipeMessageRequest> request) {
    if (!request || !IsPipeValid(handle)) return false;
    FdStream stream(handle->ReadFd, handle->WriteFd);
    return PipeApiFraming::WriteFrame(stream, static_cast<const uint8_t*>(request->Buffer),
                                      request->Length, request->Transferred, request->TimeoutMs);
}

void MacOSALPipeApi::ClosePipe(PipeHandle* handle) {
    if (handle == nullptr) return;
    CloseFd(handle->ReadFd);
    CloseFd(handle->WriteFd);
    if (handle->Created) RemoveFifos(*handle);
}

bool MacOSALPipeApi::IsPipeValid(const PipeHandle* handle) {
    return handle != nullptr && handle->ReadFd >= 0 && handle->WriteFd >= 0;
}

bool MacOSALPipeApi::DisconnectPipe(PipeHandle* handle) {
    if (handle == nullptr) return false;
    if (handle->ReadFd >= 0) {
        // The farewell goes to the simulator's fifo; opened without blocking,
        // it is simply dropped when nobody reads there any more.
        const std::string toServer = NarrowPath(handle->SecondName);
        const int fd = toServer.empty() ? -1 : OpenOwnFifo(toServer, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            WriteFd(fd, kFarewell, sizeof kFarewell, 0);
            close(fd);
        }
        CloseFd(handle->ReadFd);
    }
    CloseFd(handle->WriteFd);
    if (handle->Created) RemoveFifos(*handle);
    return true;
}

PipeEvent* MacOSALPipeApi::CreateEvent(int initialState) {
    PipeEvent* event = new PipeEvent;
    event->state = initialState;
    return event;
}

bool MacOSALPipeApi::WaitEvent(PipeEvent* event, uint32_t timeoutMs) {
    if (event == nullptr) return false;
    std::unique_lock<std::mutex> lock(event->mutex);
    if (timeoutMs == kWaitForever) {
        event->condition.wait(lock, [event] { return event->state != 0; });
        return true;
    }
    const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs);
    return event->condition.wait_until(lock, deadline, [event] { return event->state != 0; });
}

bool MacOSALPipeApi::SetEvent(PipeEvent* event) {
    if (event == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        ++event->state;
    }
    event->condition.notify_one();
    return true;
}

bool MacOSALPipeApi::ResetEvent(PipeEvent* event) {
    if (event == nullptr) return false;
    std::lock_guard<std::mutex> lock(event->mutex);
    event->state = 0;
    return true;
}

int MacOSALPipeApi::DestroyEvent(PipeEvent* event) {
    if (event == nullptr) return EINVAL;
    delete event;
    return 0;
}

PipeThread MacOSALPipeApi::CreateThread(const pthread_attr_t* attributes, void* (*start)(void*),
                                        void* argument) {
    PipeThread thread;
    thread.error = pthread_create(&thread.id, attributes, start, argument);
    return thread;
}

void MacOSALPipeApi::ExitThread() { pthread_exit(nullptr); }

void MacOSALPipeApi::ClearThread(PipeThread& thread) {
    thread.id = pthread_t{};
    thread.error = 0;
}

void* MacOSALPipeApi::AllocMemory(size_t size) { return std::malloc(size); }

bool MacOSALPipeApi::FreeMemory(void* pointer) {
    std::free(pointer);
    return true;
}
