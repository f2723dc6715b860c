#pragma once

// Update packages made by the independent builder (make_update_package.py,
// Python's zipfile and cryptography), and a recording stand-in for the
// message thread.

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "settings/BuildSettings.h"
#include "tests/update/common/UpdateTestServer.h"
#include "update/UpdateMessageSink.h"
#include "update/UpdatePaths.h"

namespace updatetest {

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Writes the payload next to the package, runs the builder and returns the
// package's Base64 SHA-256 (empty on failure). An application package can
// carry the installer's signature folder beside the installer.
inline std::string BuildPackage(const std::string& kind, const std::string& out,
                                const std::vector<uint8_t>& payload, const std::vector<uint8_t>& key,
                                const std::string& name = "", const std::string& driveCode = "K1",
                                const std::string& signatureFolder = "") {
    const std::string image = out + ".payload";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    std::string command = "/usr/bin/python3 " + SourceFolder() + "/make_update_package.py " + kind +
                          " --marker '" + BuildSettings::kContainerMarker + "' --key " + Hex(key) +
                          " --out '" + out + "' --image '" + image + "' --drive-code '" + driveCode + "'";
    if (!name.empty()) command += " --name '" + name + "'";
    if (!signatureFolder.empty()) command += " --signature '" + signatureFolder + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    char line[256] = {0};
    std::string digest;
    if (std::fgets(line, sizeof line, pipe) != nullptr) digest = line;
    if (::pclose(pipe) != 0) return std::string();
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    std::remove(image.c_str());
    return digest;
}

inline Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::Reader().parse(text, root);
    return root;
}

class PathsIn : public UpdatePathProvider {
public:
    explicit PathsIn(std::string folder) : m_folder(std::move(folder)) {}
    std::string UserDataFolder() override { return m_folder; }
    std::string ComodoCACertFile() override { return m_folder + "/ComodoCA.crt"; }
    std::string RootCACertFile() override { return m_folder + "/RootCA.crt"; }

private:
    std::string m_folder;
};

// Records posted and sent messages; a sent message gets the next scripted
// answer (1 when the script is used up).
class RecordingSink : public UpdateMessageSink {
public:
    struct Message {
        int32_t id;
        std::string text;
    };
    void PostMsg(int32_t id, const std::string& text) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_posted.push_back({id, text});
        }
        if (onPost) onPost(id);
    }
    // Runs on the posting thread after each post (set it before the posts).
    std::function<void(int32_t id)> onPost;
    int32_t SendMsg(int32_t id, const std::string& text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back({id, text});
        if (m_answers.empty()) return 1;
        const int32_t answer = m_answers.front();
        m_answers.erase(m_answers.begin());
        return answer;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.clear();
        m_sent.clear();
        m_answers.clear();
    }
    void Answer(std::vector<int32_t> answers) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_answers = std::move(answers);
    }
    std::vector<Message> Posted() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_posted;
    }
    std::vector<Message> Sent() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sent;
    }
    // (id, "Result") of every posted message other than progress.
    std::vector<std::pair<int32_t, int32_t>> Results() {
        std::vector<std::pair<int32_t, int32_t>> results;
        for (const Message& m : Posted()) {
            if (m.id == UpdateMsgId::kDownloadProgress) continue;
            const Json::Value root = ParseJson(m.text);
            results.push_back({m.id, root.isObject() ? root["CommandDetails"]["CommandData"]["Result"].asInt() : 0});
        }
        return results;
    }

private:
    std::mutex m_lock;
    std::vector<Message> m_posted;
    std::vector<Message> m_sent;
    std::vector<int32_t> m_answers;
};

}  // namespace updatetest
