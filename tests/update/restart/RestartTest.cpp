// The application's road killed (SIGKILL) in the middle of a configuration
// save and in the middle of a firmware apply, then started again: the
// configuration is whole, the drive runs its old firmware and the update is
// offered again. The road runs as a process of its own (the restart client)
// against the simulator program and the local update server; the drive keeps its state in the simulator across the restarts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/text/StringUtils.h"
#include "tests/common/TempDir.h"
#include "tests/device/sim/SimTestSupport.h"
#include "tests/update/common/UpdatePackages.h"

namespace {

extern "C" char** environ;

namespace fs = std::filesystem;

// An Opal drive behind the NVMe bridge, whose RBuf version 01020304 gives it
// the drive code "01"; its security is set up without a password, as a drive
// takes firmware only then.
const char kDriveName[] = "m40-tcg";
const char kSerial[] = "RD2026SIM0004";
const char kFirmware[] = "RDFW0400";
const char kDriveCode[] = "01";
constexpr size_t kPiece = 32768;  // the drive firmware travels in pieces of this size

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return updatetest::Hex(std::vector<uint8_t>(digest, digest + length));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the restart client in the test's home folder, its standard
// output kept in a file.
class Client {
public:
    Client(const std::string& home, const TestChannel& channel, std::vector<std::string> job)
        : m_out(home + "/client-" + std::to_string(s_runs++) + ".out") {
        std::vector<std::string> args = {RDSK_RESTART_CLIENT,
                                         "--server-fifo", channel.config.serverToClientFifo,
                                         "--client-fifo", channel.config.clientToServerFifo,
                                         "--semaphore", channel.config.semaphoreName};
        args.insert(args.end(), job.begin(), job.end());
        std::vector<std::string> env;
        for (char** item = environ; *item != nullptr; ++item)
            if (std::string(*item).rfind("HOME=", 0) != 0) env.emplace_back(*item);
        env.push_back("HOME=" + home);
        env.push_back("RDSK_RESTART_LOG=1");
        std::vector<char*> argv, envp;
        for (std::string& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        for (std::string& entry : env) envp.push_back(&entry[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Client() { Kill(); }

    // The exit status; -1 when it ended otherwise or not within five minutes.
    int Wait() {
        for (int i = 0; i < 6000 && m_pid > 0; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    // SIGKILL; true when that is what ended it.
    bool Kill() {
        if (m_pid <= 0) return false;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    bool Running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(m_out));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

private:
    static inline int s_runs = 0;
    std::string m_out;
    pid_t m_pid = -1;
};

std::vector<std::string> WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        UPDATE_TEST_NEEDS_NETWORK();
        fs::create_directories(Data());
        for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
            fs::copy_file(updatetest::CaFolder() + "/" + name, Data() + "/" + name);
    }

    std::string Data() const { return m_home.Path() + "/Library/Application Support/Roaming_Disk"; }
    std::string ConfigFile() const { return Data() + "/KorvaneRoamingDisk_1.0.cfg"; }
    std::string Held() const { return m_home.Path() + "/held"; }

    // Runs a job to its end; its output lines.
    std::vector<std::string> Run(std::vector<std::string> job, int expectedStatus = 0) {
        Client client(m_home.Path(), m_channel, std::move(job));
        EXPECT_EQ(client.Wait(), expectedStatus) << ReadFile(Data() + "/KorvaneRoamingDisk_1.0.log");
        return client.Lines();
    }

    // Starts a job that stops for good, waits until it did, kills it.
    std::string RunUntilHeldThenKill(std::vector<std::string> job) {
        std::remove(Held().c_str());
        Client client(m_home.Path(), m_channel, std::move(job));
        bool held = false;
        for (int i = 0; i < 6000 && !held && client.Running(); ++i) {
            held = fs::exists(Held());
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(held) << "the client ended or never reached the point to kill it at\n"
                          << ::testing::PrintToString(client.Lines()) << "\n"
                          << ReadFile(Data() + "/KorvaneRoamingDisk_1.0.log");
        m_heldState = held && m_simulator ? m_simulator->Control(std::string("firmware ") + kDriveName) : "";
        EXPECT_TRUE(client.Kill());
        return held ? ReadFile(Held()) : std::string();
    }

    // The simulator with the Opal drive, and the update server offering it a
    // firmware image of 'pieces' pieces under its code.
    void ServeFarmAndUpdate(size_t pieces) {
        m_served.Write("farm.json", std::string(R"({"language": 59, "drives": [
            {"name": ")") + kDriveName + R"(", "model": "Korvane Roaming Disk M40 Sense", "bridge": "nvme",
             "security": "tcg", "fingerprint": true, "state": "off", "userName": "Owner",
             "serial": ")" + kSerial + R"(", "firmware": ")" + kFirmware + R"("}]})");
        m_simulator = std::make_unique<SimulatorProcess>(m_channel, m_served.File("farm.json"));
        ASSERT_TRUE(m_simulator->Running()) << m_simulator->Log();
        m_image.resize(pieces * kPiece);
        for (size_t i = 0; i < m_image.size(); ++i) m_image[i] = static_cast<uint8_t>(i * 131 + i / 4099);
        std::vector<uint8_t> key(32);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x5C ^ (i * 7));
        const std::string digest = updatetest::BuildPackage("fwup", m_served.File("fwup.zip"), m_image, key, "",
                                                            kDriveCode);
        ASSERT_FALSE(digest.empty());
        m_served.Write("answer.json",
                       std::string(R"({"MSG":"R2","SSDLIST":[{"MODELNAME":"Korvane Roaming Disk M40 Sense","FW":")") +
                           kFirmware + R"(","SN":")" + kSerial +
                           R"(","SSDFUNCLIST":[{"FUNCNAME":"FWUP","VER":"RDFW0401 )" + digest +
                           R"(","URL":"http://127.0.0.1:8080/files/fwup.zip","FWKEY":")" + Base64Encode(key) +
                           R"(","NOTICE":"firmware"}]}]})");
        ASSERT_TRUE(m_server.Start({"--answer-file", m_served.File("answer.json"), "--serve-dir", m_served.Path()}));
    }

    std::string FirmwareState() { return m_simulator->Control(std::string("firmware ") + kDriveName); }

    TempDir m_home;
    TempDir m_served;
    TestChannel m_channel;
    std::unique_ptr<SimulatorProcess> m_simulator;
    updatetest::UpdateTestServer m_server;
    std::vector<uint8_t> m_image;
    std::string m_heldState;  // the drive's firmware state while the client was held
};

const std::vector<std::string> kSettings = {"0=kept-text", "1=0", "3=2", "4=1", "5=2"};
const std::vector<std::string> kShown = {"config 0=kept-text", "config 1=0", "config 2=",
                                         "config 3=2",         "config 4=1", "config 5=2"};

TEST_F(RestartTest, KilledWhileSavingTheConfigurationTheOldFileStaysWholeAndTheNextSaveWorks) {
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), kSettings.begin(), kSettings.end());
    Run(set);
    const std::string before = ReadFile(ConfigFile());
    ASSERT_FALSE(before.empty());

    const std::string held = RunUntilHeldThenKill({"save-and-hold", "2=https://changed.example"});
    // Killed with the new file written beside the old one, not yet in its place.
    const std::string prefix = "configuration written to ";
    ASSERT_EQ(held.rfind(prefix, 0), 0u) << held;
    const std::string written = held.substr(prefix.size(), held.find('\n') - prefix.size());
    EXPECT_TRUE(fs::exists(written)) << written;
    EXPECT_EQ(ReadFile(ConfigFile()), before);

    // The next start reads every value as it was.
    EXPECT_EQ(Run({"show"}), kShown);
    // And saves again over the file it found.
    Run({"set", "2=https://changed.example"});
    std::vector<std::string> changed = kShown;
    changed[2] = "config 2=https://changed.example";
    EXPECT_EQ(Run({"show"}), changed);
}

TEST_F(RestartTest, KilledInTheMiddleOfAFirmwareApplyTheDriveKeepsItsFirmwareAndTheUpdateIsOfferedAgain) {
    ServeFarmAndUpdate(8);
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), kSettings.begin(), kSettings.end());
    Run(set);

    // Killed while the fourth piece goes to the drive: three went through,
    // nothing was committed, the drive runs what it ran.
    EXPECT_EQ(RunUntilHeldThenKill({"apply", kSerial, "3"}), "firmware piece 3\n");
    EXPECT_EQ(m_heldState, std::string(kDriveName) + " firmware=" + kFirmware +
                               " downloaded=" + std::to_string(3 * kPiece) + " commits=0 committed=none\nOK\n");
    EXPECT_EQ(FirmwareState(), m_heldState);

    // The configuration as it was, and no update recorded for the drive.
    EXPECT_EQ(Run({"show"}), kShown);

    // The next start: the drive with its old firmware, and the update again.
    const std::vector<std::string> seen = Run({"check"});
    EXPECT_EQ(WithPrefix(seen, std::string("drive ") + kSerial), (std::vector<std::string>{
                                                                     std::string("drive ") + kSerial + " " + kFirmware}));
    const std::vector<std::string> offers = WithPrefix(seen, std::string("offer ") + kSerial);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].rfind(std::string("offer ") + kSerial + " FWUP RDFW0401", 0), 0u) << offers[0];

    // Applied in full this time: the drive commits the image byte for byte.
    const std::vector<std::string> applied = Run({"apply", kSerial});
    EXPECT_EQ(WithPrefix(applied, "result "), (std::vector<std::string>{"result 7 30005"}));
    const std::string state = FirmwareState();
    EXPECT_NE(state.find(" commits=1 committed=" + Sha256Hex(m_image) + "\n"), std::string::npos) << state;
    EXPECT_FALSE(fs::exists(Data() + "/Downloads"));

    // The configuration kept its values and gained the update record.
    std::vector<std::string> shown = kShown;
    shown.push_back(std::string("record ") + kSerial + " RDFW0401");
    EXPECT_EQ(Run({"show"}), shown);
}

}  // namespace
