/*
 * Drives a child update server for tests and reads back what clients posted to it. Start writes an
 * answer file without offers and launches the server on it. Offer has an external Python builder
 * make a package, adds the drive's entry to the accumulated list and rewrites the answer file, so
 * later requests see it without a restart. Messages works the other way, cutting the recorded raw
 * requests apart and decrypting their bodies to JSON. The answer file and packages share one
 * temporary folder, and a single package key serves both the builder and the answers.
 */
#include "tests/system/UpdateServerProcess.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "settings/BuildSettings.h"
#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/text/StringUtils.h"
#include "tests/update/common/UpdatePackages.h"

namespace systemtest {

namespace {

// Runs the program with the arguments (no shell); its standard output, or
// false when it could not run or failed.
bool RunForOutput(const std::vector<std::string>& args, std::string& output) {
    // The pointers lead into `copies`, because execv wants mutable strings; `copies` must not be
    // resized or go away before the fork.
    std::vector<char*> argv;
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the new program; the duplicate that dup2 puts on
    // descriptor 1 does not inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which then sees a non-zero status.
        _exit(127);
    }
    // While the parent held this write end open, the read loop would never see end of file.
    close(out[1]);
    output.clear();
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // Waiting comes after the output is drained, since a child blocked on a full pipe could not
    // exit.
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string OneLine(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

UpdateServerProcess::UpdateServerProcess() : m_packageKey(32) {
    // A fixed pattern, equal in every run: bytes 0, 1 and 2 are 0x5A, 0x51 and 0x4C; products
    // above 255 are cut to their low byte.
    for (size_t i = 0; i < m_packageKey.size(); ++i) m_packageKey[i] = static_cast<uint8_t>(0x5A ^ (i * 11));
}

UpdateServerProcess::~UpdateServerProcess() { Stop(); }

std::string UpdateServerProcess::EnterPrivateNetwork() { return updatetest::EnterPrivateNetwork(); }

bool UpdateServerProcess::InstallCaFiles(const std::string& dataFolder) {
    std::error_code error;
    // A failure here is not tested by itself: copying into a folder that does not exist fails
    // below.
    std::filesystem::create_directories(dataFolder, error);
    for (const char* name : {"ComodoCA.crt", "RootCA.crt"}) {
        std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, dataFolder + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return false;
    }
    return true;
}

bool UpdateServerProcess::WriteAnswer() {
    Json::Value answer;
    answer["MSG"] = "R2";
    answer["SSDLIST"] = m_drives;
    // Written aside and renamed: the server reads the file at each request.
    const std::string text = OneLine(answer);
    const std::string temporary = m_files.File("answer.json.new");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) return false;
    }
    // Both names are in the same folder, so the rename swaps the file in one step and a reader
    // gets the old or the new answer, never half of one.
    return std::rename(temporary.c_str(), m_files.File("answer.json").c_str()) == 0;
}

bool UpdateServerProcess::Start() {
    if (m_running) return true;
    std::error_code error;
    std::filesystem::create_directories(m_files.File("served"), error);
    // The answer file and the served folder are in place before the server is launched with their
    // paths.
    if (error || !WriteAnswer()) return false;
    m_running = m_server.Start({"--answer-file", m_files.File("answer.json"), "--serve-dir",
                                m_files.File("served")});
    if (!m_running) m_server.Stop();
    return m_running;
}

void UpdateServerProcess::Stop() {
    m_server.Stop();
    m_running = false;
}

bool UpdateServerProcess::Offer(const FirmwareOffer& offer, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    // The code travels as a program argument, which ends at its first zero byte: "K" followed by
    // zero has size 2 but would arrive as "K". The error shows it in hex, here 4b00.
    if (offer.driveCode.size() != 2 || offer.driveCode.find('\0') != std::string::npos)
        return fail("the drive code \"" + updatetest::Hex({offer.driveCode.begin(), offer.driveCode.end()}) +
                    "\" cannot name a file of the package");
    // Numbered by the offers already listed: fw-0.zip, then fw-1.zip, so an earlier package is not
    // overwritten.
    const std::string name = "fw-" + std::to_string(m_drives.size()) + ".zip";
    const std::string package = m_files.File("served/" + name);
    const std::string image = package + ".payload";
    {
        std::ofstream file(image, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(offer.image.data()),
                   static_cast<std::streamsize>(offer.image.size()));
        if (!file) return fail("cannot write " + image);
    }
    std::string digest;
    const bool built = RunForOutput(
        {"/usr/bin/python3", updatetest::SourceFolder() + "/make_update_package.py", "fwup", "--marker",
         BuildSettings::kContainerMarker, "--key", updatetest::Hex(m_packageKey), "--out", package,
         "--image", image, "--drive-code", offer.driveCode, "--mod", offer.model, "--curfw",
         offer.firmware, "--newfw", offer.newFirmware},
        digest);
    // The payload is only the builder's input, so it goes whether or not the build succeeded.
    std::remove(image.c_str());
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    if (!built || digest.empty()) return fail("the package builder failed");
    m_digest = digest;

    Json::Value function;
    function["FUNCNAME"] = "FWUP";
    // Version and package digest share one field, parted by a space.
    function["VER"] = offer.newFirmware + " " + digest;
    function["URL"] = "http://127.0.0.1:8080/files/" + name;
    function["FWKEY"] = Base64Encode(m_packageKey);
    function["NOTICE"] = "Firmware " + offer.newFirmware;
    Json::Value drive;
    drive["MODELNAME"] = offer.model;
    drive["FW"] = offer.firmware;
    drive["SN"] = offer.serial;
    drive["SSDFUNCLIST"].append(function);
    m_drives.append(drive);
    if (!WriteAnswer()) return fail("cannot write the server's answer");
    return true;
}

std::vector<Json::Value> UpdateServerProcess::Messages() const {
    const std::string raw = m_server.Requests();
    std::vector<Json::Value> messages;
    std::vector<uint8_t> key = MakeDataKey();
    size_t at = 0;
    // Each pass handles one request, from its "POST " to the next one or the end of the record.
    // Base64 has no space, so a body cannot contain that mark.
    while ((at = raw.find("POST ", at)) != std::string::npos) {
        const size_t body = raw.find("\r\n\r\n", at);
        if (body == std::string::npos) break;
        size_t end = raw.find("POST ", body);
        if (end == std::string::npos) end = raw.size();
        std::vector<uint8_t> cipher;
        Base64Decode(raw.substr(body + 4, end - body - 4), cipher);
        // EVP_DecryptUpdate may need room for one block beyond its input.
        std::vector<uint8_t> plain(cipher.size() + 16);
        int length = 0;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        // With padding on, OpenSSL would hold back the last block for a final call; off, the
        // update call delivers every whole block.
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_DecryptUpdate(context, plain.data(), &length, cipher.data(), static_cast<int>(cipher.size()));
        EVP_CIPHER_CTX_free(context);
        // The plain text is zero-filled to the block size.
        messages.push_back(updatetest::ParseJson(std::string(plain.begin(), plain.begin() + length).c_str()));
        at = end;
    }
    SecureWipe(key);
    return messages;
}

}  // namespace systemtest
