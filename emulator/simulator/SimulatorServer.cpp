/*
 * Serves emulated drives to client programs over a pair of fifos, and lets the same user plug and
 * unplug them through a Unix control socket. Start builds the drives, checks the channel's names,
 * makes fifos, socket and event feed, and launches a hand-shake thread; Run then handles requests,
 * control lines and due re-attaches in one poll loop until its stop descriptor wakes, and Stop
 * takes everything down. Drive state belongs to that loop and has no lock; the hand-shake thread
 * shares the log, the stop flag and the pipe interface with it. A conversation that breaks off
 * drains both fifos, so that the next request starts clean.
 */
#include "emulator/simulator/SimulatorServer.h"

#include <errno.h>
#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "device/model/RDSKModelHolder.h"
#include "device/osal/DeviceRecord.h"
#include "device/osal/RDSKProductIdTable.h"
#include "device/osal/SimDataMessage.h"
#include "device/osal/SimJsonText.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "security/tcg/RDSKDataStoreLayout.h"
#include "emulator/SatBridgePersonality.h"
#include "emulator/SntBridgePersonality.h"

namespace {

// In bytes as they travel: four per character and four for the closing zero, so a request may have
// up to 16383 characters.
constexpr uint64_t kRequestCapacity = 64 * 1024;
// Room for the client's short go-ahead between two of our messages, at most 15 characters and the
// closing zero.
constexpr uint64_t kShortCapacity = 64;
// Bounds of one SCSI command as the simulator takes it.
constexpr int kMaxCdbLength = 32;
// A data message of the styled writer takes at most this many characters per
// data byte ("   \"d16777215\" : 255,\n") and this many around them.
constexpr uint64_t kMessageCharsPerDataByte = 24;
constexpr uint64_t kMessageCharsBesideData = 64;
constexpr uint8_t kSenseCapacity = 64;
// Bytes that may wait for their line end; more than this and the control client is dropped.
constexpr size_t kMaxControlLine = 512;
// Longest sleep of the serving loop, and so about how late a due re-attach may run on an idle
// channel.
constexpr int kPollTickMs = 100;
// The hand-shake thread looks at the stop flag between waits, so Stop may have to wait about this
// long for it.
constexpr int32_t kHandshakeWaitMs = 200;
// Pause before the hand-shake semaphore is tried again when its name is
// taken by something the simulator cannot remove.
constexpr int kHandshakeRetryPauseMs = 1000;
// Sent twice in command 5: as go-ahead for the client's data message and as the last message of
// the exchange.
const char kAckText[] = "ACK";

// From the steady clock, so that setting the system time neither hastens nor delays a waiting
// re-attach.
uint64_t MonotonicMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Bytes of sense data that carry meaning: the additional length says how many.
uint8_t SenseLength(const uint8_t* sense, uint8_t capacity) {
    // Bit 7 is a validity flag and not part of the response code: F0h counts as 70h.
    const uint8_t code = sense[0] & 0x7F;
    if (code != 0x70 && code != 0x71 && code != 0x72 && code != 0x73) return 0;
    // Eight header bytes and what byte 7 adds: 10 there gives 18. The sum is kept wider than a
    // byte because 255 gives 263, which is then cut to the capacity.
    const unsigned length = 8u + sense[7];
    return static_cast<uint8_t>(length < capacity ? length : capacity);
}

// The relink of the bridge: vendor CDB E8h, or SMART WRITE LOG to log CAh
// inside ATA PASS-THROUGH(16).
bool IsRelinkCommand(const std::vector<uint8_t>& cdb) {
    if (!cdb.empty() && cdb[0] == 0xE8) return true;
    // In this CDB byte 4 holds the low feature byte (D6h, SMART WRITE LOG), byte 8 the log address
    // and byte 14 the ATA command (B0h, SMART). The size is tested first, so a short CDB is not
    // read past its end.
    return cdb.size() >= 16 && cdb[0] == 0x85 && cdb[4] == 0xD6 && cdb[8] == 0xCA &&
           cdb[14] == 0xB0;
}

// With an empty indentation the writer puts no line breaks in, which the event feed needs: one
// object is one line.
std::string OneLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// "name (uid N)" of a user id, or "uid N" when the system does not know it.
std::string UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> scratch(4096);
    // A user id without an entry gives 0 with a null result, so both are tested. The name lies in
    // the scratch buffer and is copied out before that goes.
    if (getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// Where the C library keeps a named semaphore: /dev/shm/sem.<name without its slash>.
std::string SemaphorePath(const std::string& name) {
    // "/name" and "name" both give "/dev/shm/sem.name".
    size_t start = 0;
    while (start < name.size() && name[start] == '/') ++start;
    return "/dev/shm/sem." + name.substr(start);
}

// The processes other than this one that hold the file open: "pid (command)", comma separated.
std::string ProcessesHolding(const struct stat& file) {
    // Walks /proc and compares device and inode, so a process counts whatever path it opened the
    // file by. Processes whose descriptors we may not read are passed over; an empty result
    // therefore does not mean that nobody holds the file.
    std::string holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* process = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        // Entries that are not plain numbers, such as "self", are no processes; our own process is
        // left out as well.
        if (pid <= 0 || *end != '\0' || pid == static_cast<long>(getpid())) continue;
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (const dirent* fd = readdir(fds)) {
            struct stat st {};
            // stat follows the link in the fd folder to the open file itself; the test on the dot
            // skips "." and "..".
            if (fd->d_name[0] != '.' && stat((fdFolder + "/" + fd->d_name).c_str(), &st) == 0 &&
                st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        std::string command;
        if (FILE* comm = std::fopen(("/proc/" + std::string(process->d_name) + "/comm").c_str(), "r")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, comm) != nullptr) command = name;
            std::fclose(comm);
        }
        // The kernel ends the command name with a line feed, which would break the message in two.
        if (!command.empty() && command.back() == '\n') command.pop_back();
        holders += (holders.empty() ? "" : ", ") + std::to_string(pid) +
                   (command.empty() ? "" : " (" + command + ")");
    }
    closedir(proc);
    return holders;
}

// Refuses a fifo path that another user's file takes, or that a running
// simulator reads: a second simulator there would split the clients' requests
// with it and remove its fifos on leaving.
bool FifoPathFree(const std::string& path, bool readBySimulator, std::string& error) {
    // lstat looks at the path itself: a symbolic link is judged as a link and refused below as no
    // fifo. A path that is not there is free.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return true;
    if (st.st_uid != geteuid()) {
        error = path + " belongs to the user " + UserName(st.st_uid) +
                "; remove it or give this simulator other channel paths";
        return false;
    }
    if (!S_ISFIFO(st.st_mode)) {
        error = path + " exists and is not a fifo";
        return false;
    }
    // The reply fifo is done here: a reader found on it could just as well be a client.
    if (!readBySimulator) return true;
    // A writer's open without waiting succeeds only while someone reads the fifo.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // Without a reader the open fails, so a fifo left behind by a simulator that ended is taken
    // over.
    if (fd < 0) return true;
    close(fd);
    // Serves the message alone: the refusal stands even when no process could be named.
    const std::string holders = ProcessesHolding(st);
    error = "another simulator" + (holders.empty() ? std::string() : " (process " + holders + ")") +
            " serves " + path + "; stop it first, or give this one other channel paths "
            "(--server-fifo, --client-fifo, --semaphore, --control, --events)";
    return false;
}

// The hand-shake semaphore can be made under its name: a name taken by
// something that cannot be removed (another user's semaphore, not a
// semaphore at all) would fail every wait for a client.
bool SemaphoreNameFree(const std::string& name, std::string& error) {
    // Zero means the name can be used; another value is an errno code, told below when nothing is
    // found at the semaphore's path.
    const int cause = MacOSALPipeApi::TrySemaphoreName(name);
    if (cause == 0) return true;
    const std::string path = SemaphorePath(name);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        error = "the hand-shake semaphore " + name + " cannot be made: " + path +
                " belongs to the user " + UserName(st.st_uid) +
                " and cannot be removed; remove it or give this simulator another --semaphore";
    else
        error = "the hand-shake semaphore " + name + " cannot be made (" + std::strerror(cause) + ")";
    return false;
}

// A mode of 0700 passes, while 0750 leaves 050 under the mask and fails. A symbolic link fails
// too, as lstat does not follow it.
bool IsOwnPrivateFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

// Gives a name and makes nothing. The user id in the /tmp name keeps the folders of two users
// apart when there is no private runtime folder.
std::string SimulatorPaths::DefaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsOwnPrivateFolder(runtime))
        return std::string(runtime) + "/rdsk_simulator";
    return "/tmp/rdsk_simulator-" + std::to_string(geteuid());
}

// The log stream is kept by reference and must outlive the server, whose destructor may still
// write to it.
SimulatorServer::SimulatorServer(SimFarm farm, SimulatorPaths paths, std::ostream& log)
    : m_farm(std::move(farm)), m_paths(std::move(paths)), m_log(log) {}

// Does nothing more when Stop has already run or Start never got as far as the fifos.
SimulatorServer::~SimulatorServer() { Stop(); }

// Called from the serving loop and from the hand-shake thread: the mutex keeps lines whole, and
// localtime_r keeps its result in our own structure instead of a shared one.
void SimulatorServer::Log(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log << std::put_time(&local, "%d-%m-%Y %H:%M:%S") << " rdsk_simulator: " << text << '\n';
    m_log.flush();
}

// Works from what can be checked to what must be undone: drives, names, fifos, socket, feed, then
// the thread. False comes with a message in error; a second call on a running server changes
// nothing.
bool SimulatorServer::Start(std::string& error) {
    if (m_started) return true;
    if (!BuildDrives(error)) return false;
    // Nothing is made or removed before the channel's names are known to be ours.
    if (!FifoPathFree(m_paths.channel.clientToServerFifo, true, error) ||
        !FifoPathFree(m_paths.channel.serverToClientFifo, false, error))
        return false;
    if (!SemaphoreNameFree(m_paths.channel.semaphoreName, error)) return false;
    // The lambda fills in the request and is called on the spot, so CreatePipe gets the finished
    // request. The fifo from server to client is the first name, the one from client to server the
    // second.
    m_pipe = m_api.CreatePipe([this] {
        auto request = std::make_unique<PipeOpenRequest>();
        request->FirstName = MacOSALPipeApi::WidenPath(m_paths.channel.serverToClientFifo);
        request->SecondName = MacOSALPipeApi::WidenPath(m_paths.channel.clientToServerFifo);
        // Both ends read-write: no open waits for a client, and a client that
        // comes and goes leaves the fifos usable for the next one.
        request->FirstFlags = O_RDWR;
        request->SecondFlags = O_RDWR;
        return request;
    }());
    if (!m_pipe) {
        error = "cannot create the fifos " + m_paths.channel.serverToClientFifo + " and " +
                m_paths.channel.clientToServerFifo + " (" + std::strerror(errno) + ")";
        return false;
    }
    // Set before the socket and the feed are opened, because Stop does nothing while it is false
    // and the fifos would stay behind if one of them failed.
    m_started = true;
    if (!OpenControlSocket(error) || !OpenEventFeed(error)) {
        Stop();
        return false;
    }
    // A reader of the feed learns in this way of the drives that were there from the start; the
    // feed must be open by now.
    for (auto& served : m_drives)
        if (served->plugged) WriteEvent(*served, "arrival");
    // Started last, when nothing in Start can fail any more. It takes clients' announcements and
    // logs them; Run serves requests whether or not one was seen.
    m_handshake = std::thread([this] {
        bool blockedReported = false;
        while (!m_stopping.load()) {
            if (m_api.WaitForClient(m_paths.channel.semaphoreName, kHandshakeWaitMs)) {
                Log("a client announced itself");
                continue;
            }
            // A wait that timed out leaves the name free; one whose semaphore
            // could not be made finds it taken, and would fail again at once.
            struct stat st {};
            if (lstat(SemaphorePath(m_paths.channel.semaphoreName).c_str(), &st) != 0) {
                blockedReported = false;
                continue;
            }
            // Told once per blockage: the flag falls back when the name is found free, so a later
            // blockage is reported again.
            if (!blockedReported)
                Log("the hand-shake semaphore " + m_paths.channel.semaphoreName + " (" +
                    SemaphorePath(m_paths.channel.semaphoreName) +
                    ") is taken by something this simulator cannot remove; tried again every second");
            blockedReported = true;
            std::unique_lock<std::mutex> lock(m_stopMutex);
            // Ends early on Stop. The predicate is tested under the mutex before sleeping, so a
            // stop that came first is not slept through.
            m_stopCondition.wait_for(lock, std::chrono::milliseconds(kHandshakeRetryPauseMs),
                                     [this] { return m_stopping.load(); });
        }
    });
    Log("serving " + std::to_string(m_drives.size()) + " drives on " +
        m_paths.channel.serverToClientFifo + " / " + m_paths.channel.clientToServerFifo +
        ", control " + m_paths.controlSocket + ", events " + m_paths.eventFeed);
    for (const auto& served : m_drives)
        Log("drive " + served->entry.name + ": " + served->entry.model + ", " + served->entry.bridge +
            " bridge, security " + served->entry.security + " (" + served->entry.state + ")" +
            (served->plugged ? "" : ", unplugged"));
    return true;
}

// Turns each farm entry into a served drive: configuration, bridge personality, security engine,
// starting state. A model that does not fit its bridge is only logged and the drive is still
// served; a TCG drive that refuses its set-up ends the whole start.
bool SimulatorServer::BuildDrives(std::string& error) {
    m_emulator = std::make_unique<DriveEmulator>();
    m_osal = std::make_unique<COSALMac>();
    for (const SimFarmDrive& entry : m_farm.drives) {
        auto served = std::make_unique<ServedDrive>();
        served->entry = entry;
        EmulatedDriveConfig config;
        const bool nvme = entry.bridge == "nvme";
        // A productEntry of 0 or more is used as the table index; -1 on an "nvme" drive gives
        // kRDSKFirstNvmeBridgeEntry.
        const int tableEntry = entry.productEntry >= 0 ? entry.productEntry
                                                 : (nvme ? kRDSKFirstNvmeBridgeEntry
                                                         : kRDSKFirstSataBridgeEntry);
        config.productId = static_cast<uint16_t>(RDSKProductIdTable[tableEntry]);
        config.bsdName = entry.bsdName;
        // Members left empty in the farm keep the defaults of the configuration.
        if (!entry.model.empty()) config.model = entry.model;
        if (!entry.serial.empty()) config.serial = entry.serial;
        if (!entry.firmware.empty()) config.firmware = entry.firmware;
        // Whole blocks, a remainder is dropped: with blocks of 512 bytes, 1000204886016 bytes make
        // 1953525168 blocks.
        config.capacityBlocks = entry.capacityBytes / config.blockSize;
        // What the application will make of the drive: its model, when the
        // model is made with this kind of bridge, gives the family tag the
        // status page must carry.
        RDSKModelHolder model;
        if (!model.CreateModel(config.model, nvme ? 1 : 0))
            Log("drive " + entry.name + ": \"" + config.model + "\" is no model made with the " +
                entry.bridge + " bridge; the application will not take it");
        else if (entry.fingerprint && !model.HasFingerPrintSensor())
            Log("drive " + entry.name + ": \"" + config.model +
                "\" is made without a fingerprint sensor; the application will not use it");
        // The emulator holds the drive and the served entry only points to it, so m_emulator must
        // live as long as m_drives is used.
        EmulatedDrive& drive = m_emulator->AddDrive(config);
        served->drive = &drive;
        // Exactly one of snt and sat is set; FirmwareState relies on that when it picks one.
        if (nvme)
            served->snt = &drive.AddPersonality<SntBridgePersonality>();
        else
            served->sat = &drive.AddPersonality<SatBridgePersonality>();

        if (entry.security == "tcg") {
            // The served entry owns these engines while the drive gets plain pointers to them, so
            // the entry must stay for as long as commands can reach the drive.
            served->tcg = std::make_unique<TcgOpalEngine>();
            served->tcgSArea = std::make_unique<TcgSAreaStore>();
            drive.SetSecurityProtocolTarget(0x01, served->tcg.get());
            drive.SetVendorSecurityTarget(served->tcgSArea.get());
            if (entry.fingerprint) {
                // The sensor works on the TCG engine and is made after it. Protocol F0h lies in
                // the range left to vendors, apart from 01h of the TCG. A drive with other
                // security gets no sensor, whatever its fingerprint member says.
                served->sensor = std::make_unique<FingerprintSensor>(served->tcg.get());
                drive.SetSecurityProtocolTarget(0xF0, served->sensor.get());
            }
            // Comes after the targets are in place, because the set-up sends its commands through
            // the drive like a client.
            if (!SetUpTcgDrive(*served)) {
                error = "drive " + entry.name + ": the TCG drive refused its set-up to state " + entry.state;
                return false;
            }
        } else if (entry.security != "none") {
            using Flavour = VendorSecurityEngine::Flavour;
            // What is neither "v1.0" nor "v1.1-hash" becomes the RSA flavour here; "none" and
            // "tcg" were sorted out before.
            const Flavour flavour = entry.security == "v1.0"        ? Flavour::V10
                                    : entry.security == "v1.1-hash" ? Flavour::V11Hash
                                                                   : Flavour::V11Rsa;
            served->vendor = std::make_unique<VendorSecurityEngine>(flavour);
            VendorSecurityEngine& engine = *served->vendor;
            // The steps build on each other. "off" stops at the name and state 2, even if the farm
            // gives a password; "unlocked" adds the password; "locked" then reconnects as well,
            // since a drive with its password set comes back locked. "factory" leaves the engine
            // as it was made.
            if (entry.state != "factory") {
                engine.SetUserName(entry.userName);
                engine.SetSecurityState(2);
                if (!entry.password.empty() && entry.state != "off") engine.SetPassword(entry.password);
                if (entry.state == "locked") engine.Reconnect();
            }
            // The tag comes from the model looked up above, so that the status page agrees with
            // what the application expects of that model.
            engine.SetFamilyTag(model.GetFamilyTag());
            engine.SetSAreaStatus(static_cast<uint8_t>(entry.sAreaStatus));
            if (!entry.sAreaVersion.empty()) engine.SetSAreaVersion(entry.sAreaVersion);
            drive.SetVendorSecurityTarget(&engine);
        }
        served->plugged = true;
        // The drive is fully set up first and vanishes last: it keeps its security state for a
        // later plug, and the TCG set-up needs its handle.
        if (!entry.plugged) {
            drive.Vanish();
            served->plugged = false;
        }
        m_drives.push_back(std::move(served));
    }
    error.clear();
    return true;
}

// Brings the drive to its state with the application's own TCG calls instead of writing into the
// engine, so that it ends up as a real registration would leave it. False as soon as one of these
// steps is refused.
bool SimulatorServer::SetUpTcgDrive(ServedDrive& served) {
    const SimFarmDrive& entry = served.entry;
    if (entry.state == "factory") return true;
    std::unique_ptr<IRDSKProtocolInterface> protocol;
    // The protocol must match the personality added in BuildDrives, as it wraps the security
    // commands for that bridge.
    if (entry.bridge == "nvme")
        protocol = std::make_unique<CSNTProtocol>(m_osal.get());
    else
        protocol = std::make_unique<CSATProtocol>(m_osal.get());
    CRDSKDevVerTCG set(protocol.get(), served.drive->Handle());
    if (!set.RDSK_InitTCGDevice()) return false;
    if (!entry.userName.empty() && !set.RDSK_SetMasterUserNameInFactoryMode(entry.userName.c_str()))
        return false;
    // The S-Area state byte of the data store, as the factory leaves it once
    // the S-Area is written (a drive without it asks for an update).
    std::vector<uint8_t>& dataStore = served.tcg->DataStore();
    // Written straight into the engine's store and not by a command; a store too short to hold the
    // byte is left alone.
    if (dataStore.size() > RDSKDataStoreLayout::kSAreaStatusOffset)
        dataStore[RDSKDataStoreLayout::kSAreaStatusOffset] = static_cast<uint8_t>(entry.sAreaStatus);
    // Registered but without a password: the name and the S-Area byte are in place and the
    // password step is left out.
    if (entry.state == "off") return true;
    if (!set.RDSK_SetUserPassword(entry.password.c_str())) return false;
    // Protection on; a locked drive is one that lost power since.
    if (entry.state == "locked") served.tcg->PowerCycle();
    // Drops the set-up's commands, so that the trace begins with what clients send.
    served.drive->ClearTrace();
    return true;
}

bool SimulatorServer::OpenControlSocket(std::string& error) {
    const std::string& path = m_paths.controlSocket;
    sockaddr_un address{};
    // The size must stay below the field's, which leaves room for a closing zero: with the 108
    // bytes of Linux a path has at most 107 characters.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the control socket path is empty or too long";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        // Another file or another user's socket is not touched. A symbolic link is refused as
        // well, since lstat does not follow it.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
            error = path + " exists and is not a control socket of ours";
            return false;
        }
        // A socket left behind: in use by another simulator, or stale.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connecting tells the two cases apart: a listening simulator lets us in, while a socket
        // file without a listener refuses.
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size());
        const bool inUse =
            probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) close(probe);
        if (inUse) {
            error = "another simulator answers on " + path;
            return false;
        }
        // bind fails on a path that exists, so the stale file has to go first.
        unlink(path.c_str());
    }
    // Without blocking, so that accepting a client that has already gone again cannot hold up the
    // serving loop.
    m_controlFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_controlFd < 0) {
        error = std::string("cannot make the control socket: ") + std::strerror(errno);
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // Only the owner may connect: the socket file is made without group or other rights.
    const mode_t oldMask = umask(0077);
    const int bound = bind(m_controlFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(oldMask);
    if (bound != 0 || listen(m_controlFd, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(m_controlFd);
        m_controlFd = -1;
        return false;
    }
    // From here on Stop may remove the path. After an earlier failure it must not, as the file
    // there may belong to another simulator.
    m_controlCreated = true;
    return true;
}

// Tries to make the file first and opens an existing one only if that fails, which tells whether
// it is ours to remove: a feed that was there before is appended to and outlives the simulator.
bool SimulatorServer::OpenEventFeed(std::string& error) {
    const std::string& path = m_paths.eventFeed;
    m_eventFd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    m_eventCreated = m_eventFd >= 0;
    if (m_eventFd < 0 && errno == EEXIST)
        m_eventFd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The checks go through the descriptor and not the path, so the file tested is the file
    // written to. fchmod also narrows the rights of a feed that existed before.
    if (m_eventFd < 0 || fstat(m_eventFd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || fchmod(m_eventFd, 0600) != 0) {
        error = "cannot use the event feed " + path;
        if (m_eventFd >= 0) close(m_eventFd);
        // m_eventCreated is left as it is, so that the Stop called by Start still removes a file
        // made here.
        m_eventFd = -1;
        return false;
    }
    return true;
}

// The order matters: the thread is joined before the pipe goes, and the removals are written while
// the feed is still open. Later calls return at once.
void SimulatorServer::Stop() {
    if (!m_started) return;
    m_started = false;
    {
        // Stored under the mutex, so that the flag cannot change between the thread's last look at
        // it and its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping.store(true);
    }
    m_stopCondition.notify_all();
    if (m_handshake.joinable()) m_handshake.join();
    // Readers of the feed see the drives leave. The check skips this when Start failed before the
    // feed was open.
    if (m_eventFd >= 0)
        for (auto& served : m_drives)
            if (served->plugged) WriteEvent(*served, "removal");
    if (m_pipe) {
        m_api.ClosePipe(m_pipe.get());
        m_pipe.reset();
    }
    for (ControlClient& client : m_clients) close(client.fd);
    m_clients.clear();
    if (m_controlFd >= 0) close(m_controlFd);
    m_controlFd = -1;
    // Only what this server made is removed, here and for the feed below.
    if (m_controlCreated) unlink(m_paths.controlSocket.c_str());
    m_controlCreated = false;
    if (m_eventFd >= 0) close(m_eventFd);
    m_eventFd = -1;
    if (m_eventCreated) unlink(m_paths.eventFeed.c_str());
    m_eventCreated = false;
    Log("stopped; fifos, control socket and event feed removed");
}

// Needs a successful Start. It returns when stopFd shows an event or poll fails, and leaves the
// clean-up to Stop.
void SimulatorServer::Run(int stopFd) {
    while (m_started) {
        // Built anew on each turn, as clients come and go. The places are fixed: 0 stop, 1
        // requests, 2 control socket, and client k at 3 + k.
        std::vector<pollfd> entries;
        entries.push_back({stopFd, POLLIN, 0});
        entries.push_back({m_pipe->ReadFd, POLLIN, 0});
        entries.push_back({m_controlFd, POLLIN, 0});
        for (const ControlClient& client : m_clients) entries.push_back({client.fd, POLLIN, 0});
        const int ready = poll(entries.data(), entries.size(), kPollTickMs);
        // An interruption by a signal is no failure; the loop goes on to the due re-attaches and
        // polls again.
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (entries[0].revents != 0) break;
            // Serves one request to its end, with all messages of a SCSI command, before control
            // lines are looked at; a drive is thus not unplugged in the middle of a command.
            if (entries[1].revents & POLLIN) ServeRequest();
            if (entries[2].revents & POLLIN) AcceptControlClient();
            // A client accepted just above stands at the end of m_clients and has no entry yet. It
            // gets its turn in the next round, and the places of the others still fit.
            for (size_t i = 3; i < entries.size(); ++i) {
                // A hang-up counts too: the read then finds the end and the client is closed.
                if (entries[i].revents == 0) continue;
                const size_t index = i - 3;
                if (!ServeControlClient(m_clients[index].fd, m_clients[index].pending)) {
                    close(m_clients[index].fd);
                    // Marked and not erased, as erasing would shift the clients behind it while
                    // they are still found by their index.
                    m_clients[index].fd = -1;
                }
            }
            m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                           [](const ControlClient& c) { return c.fd < 0; }),
                            m_clients.end());
        }
        // Also reached when poll times out, so a re-attach comes due without traffic on the
        // channel.
        RunDueReattaches();
    }
}

// --- the channel ---------------------------------------------------------------

bool SimulatorServer::SendText(const std::string& text) {
    // The widened text must live until WriteMessage returns, because the request only points to
    // it.
    const std::vector<uint8_t> wide = SimJsonText::Widen(text);
    auto request = std::make_unique<PipeMessageRequest>();
    request->Buffer = const_cast<uint8_t*>(wide.data());
    request->Length = wide.size();
    request->TimeoutMs = static_cast<int32_t>(m_paths.channel.replyTimeoutMs);
    return m_api.WriteMessage(m_pipe.get(), std::move(request));
}

bool SimulatorServer::ReceiveText(std::string& text, uint64_t capacity, uint32_t extraMs) {
    // Not cleared: the message arrives with its zero character behind it,
    // and a data message's buffer runs to megabytes.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(capacity)]);
    auto request = std::make_unique<PipeMessageRequest>();
    request->Buffer = buffer.get();
    request->Length = capacity;
    // Added up in 64 bits and capped before the cast: a wait beyond what the request's 32-bit
    // field holds would turn negative.
    request->TimeoutMs = static_cast<int32_t>(
        std::min<uint64_t>(uint64_t{m_paths.channel.replyTimeoutMs} + extraMs, INT32_MAX));
    if (!m_api.ReadMessage(m_pipe.get(), std::move(request))) return false;
    text = SimJsonText::Narrow(buffer.get(), static_cast<size_t>(capacity));
    return true;
}

// Sends one message of the form {"RespDetails": ...}; an exchange that needs two answers calls it
// twice.
bool SimulatorServer::Reply(const Json::Value& respDetails) {
    Json::Value response;
    response["RespDetails"] = respDetails;
    return SendText(SimJsonText::Write(response));
}

void SimulatorServer::ResetChannel() {
    // Whatever is left of a conversation that broke off would be taken for
    // the start of the next one.
    MacOSALPipeApi::DrainReadable(m_pipe->ReadFd);
    // The writing end was opened for reading too, so an answer the client never fetched can be
    // taken back here.
    MacOSALPipeApi::DrainReadable(m_pipe->WriteFd);
}

// Reads one request and answers it. A message that broke off resets the channel; one that arrived
// whole but makes no sense is answered, so client and server stay in step.
void SimulatorServer::ServeRequest() {
    std::string text;
    if (!ReceiveText(text, kRequestCapacity)) {
        Log("a message broke off or the client left; channel reset");
        ResetChannel();
        return;
    }
    Json::Value request;
    if (!SimJsonText::Parse(text, request)) {
        Log("a request that is not JSON was answered with null");
        // Sends an empty RespDetails, the same answer an unknown command gets: without RespData
        // there is nothing to take.
        Reply(Json::Value(Json::objectValue));
        return;
    }
    const Json::Value& details = SimJsonText::Member(request, "CmdDetails");
    const Json::Value& command = SimJsonText::Member(details, "CmdID");
    const Json::Value& data = SimJsonText::Member(details, "CmdData");
    // A missing or non-integer command becomes -1 and ends in the default branch.
    const int id = command.isInt() ? command.asInt() : -1;
    Json::Value answer(Json::objectValue);
    bool ok = true;
    switch (id) {
        case 0:
            // The text "TRUE", not a JSON boolean.
            answer["RespData"] = "TRUE";
            ok = Reply(answer);
            break;
        case 1: {
            // The list is kept, because command 2 asks for its records by index. It has room for
            // 32 drives and is then cut to those found.
            m_scan.assign(32, DeviceRecord{});
            const int count = m_osal->ScanDevice(m_scan.data(), static_cast<int>(m_scan.size()));
            m_scan.resize(static_cast<size_t>(count < 0 ? 0 : count));
            // Sent as the scan gave it, even when negative; only the stored list treats that as
            // empty.
            answer["RespData"] = count;
            ok = Reply(answer);
            Log("command 1: " + std::to_string(count) + " drives");
            break;
        }
        case 2: {
            const int index = data.isInt() ? data.asInt() : -1;
            answer["RespData"] = DeviceInfo(index);
            ok = Reply(answer);
            Log("command 2: drive " + std::to_string(index) +
                (answer["RespData"].isNull() ? " unknown" : ""));
            break;
        }
        case 3: {
            // 0 stands for no drive, as FindByHandle finds nothing under it.
            const uint64_t drive = data.isUInt64() ? data.asUInt64() : 0;
            answer["RespData"] = DiskSpace(drive);
            ok = Reply(answer);
            Log("command 3: volume space of " + std::to_string(drive));
            break;
        }
        case 4:
            answer["RespData"] = m_farm.language;
            ok = Reply(answer);
            Log("command 4: language " + std::to_string(m_farm.language));
            break;
        case 5:
            ServeScsiCommand(data);
            // Command 5 has an exchange of its own and resets the channel itself, so it must not
            // reach the check below.
            return;
        default:
            Log("unknown command " + std::to_string(id) + " answered with null");
            ok = Reply(answer);
            break;
    }
    if (!ok) {
        Log("the client did not take the answer; channel reset");
        ResetChannel();
    }
}

// Answers from the last scan, and scans again only when the index lies beyond it. A client may
// thus ask without command 1 first, while an index inside the old list gives the old record. Null
// means there is no such drive.
Json::Value SimulatorServer::DeviceInfo(int index) {
    if (index < 0) return Json::Value();
    if (static_cast<size_t>(index) >= m_scan.size()) {
        m_scan.assign(32, DeviceRecord{});
        const int count = m_osal->ScanDevice(m_scan.data(), static_cast<int>(m_scan.size()));
        m_scan.resize(static_cast<size_t>(count < 0 ? 0 : count));
        if (static_cast<size_t>(index) >= m_scan.size()) return Json::Value();
    }
    const DeviceRecord& record = m_scan[static_cast<size_t>(index)];
    Json::Value info;
    info["DriveID"] = record.DriveID;
    // These two numbers travel as text, "0" and not 0.
    info["phynum"] = std::to_string(record.phynum);
    info["ControllerNum"] = std::to_string(record.ControllerNum);
    info["devType"] = record.devType;
    info["ssdType"] = record.ssdType;
    return info;
}

Json::Value SimulatorServer::DiskSpace(uint64_t handle) {
    ServedDrive* served = FindByHandle(handle);
    // A drive without a mounted volume has no space to tell, as an unknown one.
    if (served == nullptr || served->entry.volumes.empty()) return Json::Value();
    // One answer for the whole drive, so its volumes are added up: two volumes with 300 and 500
    // bytes free report 800.
    uint64_t total = 0;
    uint64_t free = 0;
    for (const SimVolume& volume : served->entry.volumes) {
        total += volume.totalBytes;
        free += volume.freeBytes;
    }
    Json::Value space;
    space["FreeSpace"] = std::to_string(free);
    space["TotalSpace"] = std::to_string(total);
    return space;
}

// The messages alternate strictly: our ACK, the client's data message, our outcome, then the
// result's length or the sense, the client's go-ahead, the result itself on success, and a last
// ACK. Leaving one out would make each side wait for the other until it times out.
void SimulatorServer::ServeScsiCommand(const Json::Value& data) {
    const uint64_t target = SimJsonText::UIntMember(data, "target");
    const int64_t cdbLength = SimJsonText::IntMember(data, "cdblen");
    const uint64_t dataSize = SimJsonText::UIntMember(data, "dataSize");
    const int64_t direction = SimJsonText::IntMember(data, "direction");
    const uint64_t timeout = SimJsonText::UIntMember(data, "timeout_in_sec");
    uint64_t messageBytes = 0;
    if (!SimJsonText::ParseDecimalU64(SimJsonText::TextMember(data, "datastrlen"), messageBytes)) {
        // Without the data message's length the exchange cannot go on.
        Log("command 5 without a usable data length; channel reset");
        ResetChannel();
        return;
    }
    // The data message is held several times over while it is read and
    // parsed: what a command may carry is bounded before any of it arrives.
    if (dataSize > kMaxCommandDataBytes ||
        messageBytes > 4 * (kMessageCharsPerDataByte * dataSize + kMessageCharsBesideData) + 4) {
        // For 512 data bytes the message may have 24 * 512 + 64 = 12352 characters, which is 4 *
        // 12352 + 4 = 49412 bytes. The data size is compared first, so the product is formed from
        // a bounded number.
        Log("command 5 of " + std::to_string(dataSize) + " data bytes in a message of " +
            std::to_string(messageBytes) + " bytes refused (at most " +
            std::to_string(kMaxCommandDataBytes) + " data bytes); channel reset");
        ResetChannel();
        return;
    }
    std::string text;
    // The client widens the data message after our go-ahead: a long one
    // gets a millisecond per KiB more to begin arriving.
    if (!SendText(kAckText) ||
        !ReceiveText(text, messageBytes, static_cast<uint32_t>(messageBytes / 1024))) {
        Log("command 5 broke off before its data; channel reset");
        ResetChannel();
        return;
    }
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> buffer;
    // Checked only now, with the data message already read: a malformed command can then be
    // answered with an error status and the exchange ends in order, without a reset.
    bool wellFormed = cdbLength > 0 && cdbLength <= kMaxCdbLength && dataSize <= kMaxCommandDataBytes &&
                      direction >= 0 && direction <= 2;
    if (wellFormed) {
        buffer.assign(static_cast<size_t>(dataSize), 0);
        wellFormed = SimDataMessage::ReadData(text, buffer.data(), dataSize);
    }
    ServedDrive* served = nullptr;
    // Stays when the command is malformed; nothing is sent to a drive in that case.
    int status = kOsalBadParameter;
    uint8_t sense[kSenseCapacity] = {};
    bool wasLocked = false;
    if (wellFormed) {
        // The client sends the command bytes as separate members "c0", "c1" and so on, up to the
        // stated length.
        for (int64_t i = 0; i < cdbLength; ++i)
            cdb.push_back(static_cast<uint8_t>(
                SimJsonText::IntMember(data, ("c" + std::to_string(i)).c_str())));
        served = FindByHandle(target);
        // Taken before the command runs, because AfterCommand finds an unlock by comparing it with
        // the state afterwards.
        if (served != nullptr) wasLocked = IsLocked(*served);
        status = served == nullptr
                     ? kOsalNoDevice
                     : m_osal->SendSCSICommand(target, cdb.data(), static_cast<uint8_t>(cdb.size()),
                                               buffer.empty() ? nullptr : buffer.data(),
                                               buffer.size(), static_cast<uint8_t>(direction),
                                               static_cast<uint32_t>(timeout), sense, kSenseCapacity);
    }

    bool ok;
    Json::Value outcome;
    outcome["Result"] = status;
    // A check condition of a command that reads data (an ATA pass-through
    // returning its registers) still carries the data: it goes the way of a
    // completed command, with its sense in the result data message.
    const bool dataWithSense = status == kOsalCheckCondition && direction == 1;
    if (status == kOsalSuccess || dataWithSense) {
        // Set to 0 for the check condition as well, so that the client goes on to fetch the data.
        outcome["Result"] = 0;
        // Data goes back only for direction 1; other completed commands return a result without
        // data bytes.
        const uint64_t count = direction == 1 ? buffer.size() : 0;
        const uint8_t senseLength = dataWithSense ? SenseLength(sense, kSenseCapacity) : 0;
        const std::string resultText =
            SimDataMessage::EncodeResult(buffer.data(), count, sense, senseLength);
        Json::Value size;
        // The length announced is that of the widened text: 100 characters make 404 bytes, closing
        // zero included.
        size["RespData"] = std::to_string(resultText.size() * 4 + 4);
        // The && stops at the first message that fails. The client's go-ahead only has to arrive;
        // its text is not looked at.
        ok = Reply(outcome) && Reply(size) && ReceiveText(text, kShortCapacity) &&
             SendText(resultText);
    } else {
        // A status other than a check condition has no sense to show and sends a senselen of 0, so
        // the answer keeps its form.
        const uint8_t senseLength = status == kOsalCheckCondition ? SenseLength(sense, kSenseCapacity) : 0;
        Json::Value senseObject;
        senseObject["senselen"] = senseLength;
        for (uint8_t i = 0; i < senseLength; ++i) senseObject["s" + std::to_string(i)] = sense[i];
        Json::Value senseAnswer;
        senseAnswer["RespData"] = senseObject;
        ok = Reply(outcome) && Reply(senseAnswer) && ReceiveText(text, kShortCapacity);
    }
    // Drives leave and come back before the final message, so that the
    // client finds the feed written when its command returns.
    if (served != nullptr) AfterCommand(*served, cdb, status, wasLocked);
    // Sent only if the exchange held so far, whereas AfterCommand has run in either case: the
    // drive's state changed even if the client left.
    ok = ok && SendText(kAckText);

    // Of the command only the first byte is logged, never its data, which may carry a password.
    std::ostringstream line;
    line << "command 5: " << (served != nullptr ? served->entry.name : "no drive") << " CDB "
         << std::hex << std::setw(2) << std::setfill('0')
         << static_cast<unsigned>(cdb.empty() ? 0 : cdb[0]) << std::dec << ", " << dataSize
         << " bytes, status " << status;
    Log(line.str());
    if (!ok) {
        Log("the client broke off command 5; channel reset");
        ResetChannel();
    }
}

// --- drives coming and going ---------------------------------------------------------

SimulatorServer::ServedDrive* SimulatorServer::FindByName(const std::string& name) {
    // Names are compared exactly, and the first drive in farm order wins.
    for (auto& served : m_drives)
        if (served->entry.name == name) return served.get();
    return nullptr;
}

SimulatorServer::ServedDrive* SimulatorServer::FindByHandle(uint64_t handle) {
    // 0 is what the list command shows for an unplugged drive, so it must not match one.
    if (handle == 0) return nullptr;
    for (auto& served : m_drives)
        if (served->plugged && served->drive->Handle() == handle) return served.get();
    return nullptr;
}

// A vendor engine is locked in state 4; a TCG drive counts as locked while either reading or
// writing is barred. A drive without security is never locked.
bool SimulatorServer::IsLocked(const ServedDrive& served) const {
    if (served.vendor) return served.vendor->SecurityState() == 4;
    if (served.tcg) return served.tcg->ReadLocked() || served.tcg->WriteLocked();
    return false;
}

void SimulatorServer::AfterCommand(ServedDrive& served, const std::vector<uint8_t>& cdb, int status,
                                   bool wasLocked) {
    // True only for the command that made the change: the next one already finds the drive
    // unlocked before it runs.
    const bool unlockedNow = wasLocked && !IsLocked(served);
    if (served.tcg) {
        // The unlock is done when the session that made it has ended.
        if (unlockedNow) served.tcgUnlockSeen = true;
        if (served.tcgUnlockSeen && !served.tcg->SessionOpen()) {
            served.tcgUnlockSeen = false;
            // Run carries it out once the time is reached: at 50000 ms with a delay of 3000 it is
            // due from 53000 on. 0 in this field means that nothing waits.
            served.reattachAt = MonotonicMs() + m_paths.reattachDelayMs;
        }
    } else if (unlockedNow) {
        served.reattachAt = MonotonicMs() + m_paths.reattachDelayMs;
    }
    // The host relinks after an unlock and after a first registration: the
    // bridge makes the drive leave and come back at once.
    if (IsRelinkCommand(cdb) && (status == kOsalSuccess || served.reattachAt != 0)) Reattach(served);
}

void SimulatorServer::RunDueReattaches() {
    // Read once, so that all drives are measured against the same moment.
    const uint64_t now = MonotonicMs();
    for (auto& served : m_drives)
        if (served->reattachAt != 0 && now >= served->reattachAt) Reattach(*served);
}

void SimulatorServer::Reattach(ServedDrive& served) {
    // Cleared first: a drive that is not plugged would otherwise come up as due on every turn. It
    // also makes a relink use up the timed re-attach, so the drive leaves once and not twice.
    served.reattachAt = 0;
    if (!served.plugged) return;
    Log("drive " + served.entry.name + " detaches and re-attaches");
    Unplug(served);
    // Without a power cycle: the drive must come back still unlocked, which is what the host is
    // waiting for.
    Plug(served, false);
}

void SimulatorServer::Unplug(ServedDrive& served) {
    if (!served.plugged) return;
    // Written while the drive is still attached, so that the log line shows the handle it was
    // served under.
    WriteEvent(served, "removal");
    served.drive->Vanish();
    served.plugged = false;
    // A waiting re-attach goes with the drive; left standing, it would make a drive plugged in
    // again soon after leave once more.
    served.reattachAt = 0;
    served.tcgUnlockSeen = false;
}

void SimulatorServer::Plug(ServedDrive& served, bool powerCycle) {
    if (served.plugged) return;
    if (powerCycle) {
        // A drive with its password set comes back from a power loss locked.
        if (served.vendor) served.vendor->Reconnect();
        if (served.tcg) served.tcg->PowerCycle();
    }
    served.drive->Attach();
    served.plugged = true;
    // Comes last: who reacts to the feed at once already finds the drive attached.
    WriteEvent(served, "arrival");
}

void SimulatorServer::WriteEvent(const ServedDrive& served, const char* event) {
    Json::Value line;
    line["event"] = event;
    line["vendorId"] = served.drive->Config().vendorId;
    line["productId"] = served.drive->Config().productId;
    line["mediaSize"] = static_cast<Json::UInt64>(served.entry.capacityBytes);
    line["readOnly"] = served.entry.readOnly;
    // The farm name, the same one the control commands take, so a reader can match events with
    // drives.
    line["deviceKey"] = served.entry.name;
    const std::string text = OneLine(line) + "\n";
    if (m_eventFd >= 0) {
        // One write per line: readers never see half an event.
        const ssize_t written = write(m_eventFd, text.data(), text.size());
        // A failed write is only logged; the drive still leaves or comes as asked.
        if (written != static_cast<ssize_t>(text.size())) Log("the event feed could not be written");
    }
    Log(std::string(event) + " of drive " + served.entry.name + " (handle " +
        std::to_string(served.drive->Handle()) + ")");
}

// --- the control socket ------------------------------------------------------------------

void SimulatorServer::AcceptControlClient() {
    // The new connection does not block either, so a silent or slow client cannot stop the loop in
    // a read.
    const int fd = accept4(m_controlFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel tells who connected. This check stands beside the rights of the socket file, and
    // a connection whose owner cannot be found out is refused too.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        Log("a control connection of another user was refused");
        close(fd);
        return;
    }
    m_clients.push_back({fd, std::string()});
}

// Takes what has arrived, at most 256 bytes per call, and answers each complete line; the rest
// waits in pending for the next call. False tells Run to close the connection.
bool SimulatorServer::ServeControlClient(int fd, std::string& pending) {
    char chunk[256];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // The client closed its end or the read failed; an unfinished line is dropped.
    if (n <= 0) return false;
    pending.append(chunk, static_cast<size_t>(n));
    size_t end;
    // One read may bring several commands, which are answered in the order they came.
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const std::string reply = Control(line);
        size_t done = 0;
        while (done < reply.size()) {
            // MSG_NOSIGNAL turns writing to a client that has gone into an error return; the
            // signal would otherwise end the whole simulator.
            const ssize_t w = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd entry{fd, POLLOUT, 0};
                // The loop stands still while it waits here, so a client that takes nothing for a
                // second is dropped.
                if (poll(&entry, 1, 1000) <= 0) return false;
                continue;
            }
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
    }
    // Tested after the complete lines were taken out, so it bounds only what still lacks its line
    // end.
    return pending.size() <= kMaxControlLine;
}

// Carries out one command line. A reply ends with the line "OK", or is a single line that begins
// with "ERROR", so a client knows where it stops.
std::string SimulatorServer::Control(const std::string& rawLine) {
    std::string line = rawLine;
    // Lets clients end their lines with carriage return and line feed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string verb;
    std::string name;
    std::string extra;
    // The third word is read only to refuse it: "plug a b" falls through to the list of commands.
    words >> verb >> name >> extra;
    if (verb == "list" && name.empty()) {
        std::string reply;
        for (const auto& served : m_drives) {
            reply += served->entry.name + (served->plugged ? " plugged" : " unplugged") +
                     " handle=" + std::to_string(served->plugged ? served->drive->Handle() : 0) +
                     " security=" + served->entry.security +
                     " locked=" + (IsLocked(*served) ? "yes" : "no") + "\n";
        }
        return reply + "OK\n";
    }
    if (verb == "fingerprints" && !name.empty() && extra.empty()) {
        ServedDrive* served = FindByName(name);
        if (served == nullptr) return "ERROR no drive named " + name + "\n";
        if (!served->sensor) return "ERROR " + name + " has no fingerprint sensor\n";
        std::string slots;
        // Asks for slots 0 to 3; with 0 and 2 enrolled the reply says "enrolled=0,2", with none
        // "enrolled=-".
        for (int slot = 0; slot < 4; ++slot)
            if (served->sensor->Enrolled(slot)) slots += (slots.empty() ? "" : ",") + std::to_string(slot);
        return name + " enrolled=" + (slots.empty() ? "-" : slots) + "\nOK\n";
    }
    if ((verb == "plug" || verb == "unplug" || verb == "replug") && !name.empty() && extra.empty()) {
        ServedDrive* served = FindByName(name);
        if (served == nullptr) return "ERROR no drive named " + name + "\n";
        Log("control: " + verb + " " + name);
        if (verb == "plug") {
            if (served->plugged) return "ERROR " + name + " is plugged already\n";
            // Plugging by hand counts as a power loss, so a drive with a password comes back
            // locked, unlike after a re-attach.
            Plug(*served, true);
        } else if (verb == "unplug") {
            if (!served->plugged) return "ERROR " + name + " is not plugged\n";
            Unplug(*served);
        } else {
            // Does nothing for a drive that is already unplugged, so replug simply plugs it in.
            Unplug(*served);
            Plug(*served, true);
        }
        return "OK\n";
    }
    if (verb == "firmware" && !name.empty() && extra.empty()) {
        const ServedDrive* served = FindByName(name);
        if (served == nullptr) return "ERROR no drive named " + name + "\n";
        return FirmwareState(*served) + "OK\n";
    }
    // Reached by unknown commands and by known ones with too few or too many words.
    return "ERROR commands: list | plug <drive> | unplug <drive> | replug <drive> | "
           "firmware <drive> | fingerprints <drive>\n";
}

std::string SimulatorServer::FirmwareState(const ServedDrive& served) {
    // Behind the NVMe bridge an image runs only once a commit took it;
    // behind the SATA bridge the drive takes what it received by itself.
    const std::vector<uint8_t>& downloaded =
        served.snt != nullptr ? served.snt->FirmwareImage() : served.sat->FirmwareImage();
    const int commits = served.snt != nullptr ? served.snt->CommitCount() : 0;
    std::string committed = "none";
    // Without a commit there is no image to digest and the text stays "none", as it does when the
    // digest fails.
    if (served.snt != nullptr && commits > 0) {
        const std::vector<uint8_t>& image = served.snt->CommittedImage();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // A SHA-256 digest of 32 bytes gives 64 characters, which lets a caller compare the
        // committed image with its own file without moving it.
        if (EVP_Digest(image.data(), image.size(), digest, &length, EVP_sha256(), nullptr) == 1) {
            static const char kHex[] = "0123456789abcdef";
            committed.clear();
            for (unsigned int i = 0; i < length; ++i) {
                // High half first: the byte A7h becomes "a7".
                committed += kHex[digest[i] >> 4];
                committed += kHex[digest[i] & 15];
            }
        }
    }
    return served.entry.name + " firmware=" + served.drive->Config().firmware +
           " downloaded=" + std::to_string(downloaded.size()) + " commits=" + std::to_string(commits) +
           " committed=" + committed + "\n";
}
