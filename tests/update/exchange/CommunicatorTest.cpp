/*
 * Checks how an update request is built, how a server's answer is read, and how one exchange runs
 * from the choice of CA file to the callback. The format tests call the static functions of
 * Communicator directly and need no transport. The fixture tests install a capturing logger and a
 * path provider over a temporary folder with real CA files, then run SendData against
 * FakeTransport. The server tests run the same road against a local test server. The path provider
 * and the logger override are process-wide, so each test sets them first and withdraws them at its
 * end.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "support/crypto/DataKey.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/Logger.h"
#include "support/text/StringUtils.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/update/common/UpdateTestServer.h"
#include "update/Communicator.h"
#include "update/UpdatePaths.h"

namespace {

// AES-256-ECB decryption by the library, as an independent reference.
std::string ReferenceDecrypt(const std::string& base64) {
    std::vector<uint8_t> cipher;
    Base64Decode(base64, cipher);
    std::vector<uint8_t> key = MakeDataKey();
    // EVP_DecryptUpdate may write up to one block more than it is given, so the buffer has 16
    // bytes to spare.
    std::vector<uint8_t> plain(cipher.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    // The request is filled with zero bytes, not with PKCS#7 padding. With padding left on, the
    // final step would take the last byte for a padding length and fail.
    EVP_CIPHER_CTX_set_padding(context, 0);
    int length = 0, tail = 0;
    EVP_DecryptUpdate(context, plain.data(), &length, cipher.data(), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(context, plain.data() + length, &tail);
    EVP_CIPHER_CTX_free(context);
    SecureWipe(key);
    // The zero fill stays in the result, so callers compare against a text filled up to whole
    // blocks.
    return std::string(plain.begin(), plain.begin() + length + tail);
}

// Answers all three path questions from one folder, so a test decides which CA files are found by
// what it puts there.
class TempPaths : public UpdatePathProvider {
public:
    explicit TempPaths(std::string folder) : m_folder(std::move(folder)) {}
    std::string UserDataFolder() override { return m_folder; }
    std::string ComodoCACertFile() override { return m_folder + "/ComodoCA.crt"; }
    std::string RootCACertFile() override { return m_folder + "/RootCA.crt"; }

private:
    std::string m_folder;
};

class CommunicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLoggerOverrideForTesting(&m_log);
        // Unaltered copies are needed: CheckCertFile turns down a file with even one byte added,
        // and without an accepted file nothing connects.
        for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
            std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, m_data.File(name));
        SetUpdatePathProvider(std::make_shared<TempPaths>(m_data.Path()));
    }
    void TearDown() override {
        // The provider names a folder that goes away with m_data, and the logger belongs to this
        // fixture, so both are withdrawn before the members are destroyed.
        SetUpdatePathProvider(nullptr);
        SetLoggerOverrideForTesting(nullptr);
    }
    void Alter(const char* name) { m_data.Write(name, m_data.Read(name) + "\n"); }

    CapturingLogger m_log;
    TempDir m_data;
};

TEST(CommunicatorFormat, RequestBytesAreTheGoldenPostWithoutHostHeader) {
    // The text is 16 bytes, exactly one AES block, so no fill is added and the body is the base64
    // of 16 bytes: 24 characters.
    const std::string bytes = Communicator::BuildRequest("/update/check?a=1&b=2", "0123456789abcdef");
    const std::string head =
        "POST /update/check?a=1&b=2 HTTP/1.0\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 24\r\n"
        "User-Agent: HTTPTool/1.0\r\n"
        "\r\n";
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    const std::string body = bytes.substr(head.size());
    EXPECT_EQ(body.size(), 24u);
    EXPECT_EQ(ReferenceDecrypt(body), "0123456789abcdef");
}

// The encrypted length is the text rounded up to 16 bytes, and base64 turns every started group of
// 3 bytes into 4 characters. A text of 17 bytes becomes 32 bytes, 11 groups and so 44 characters;
// an empty text gives an empty body, not a block of fill.
TEST(CommunicatorFormat, BodyLengthFollowsTheZeroFilledBlocks) {
    struct Case {
        size_t plain;
        size_t base64;
    };
    for (const Case c : {Case{0, 0}, Case{1, 24}, Case{16, 24}, Case{17, 44}, Case{32, 44}, Case{33, 64}}) {
        SCOPED_TRACE(c.plain);
        const std::string request(c.plain, 'r');
        const std::string bytes = Communicator::BuildRequest("/", request);
        const std::string body = bytes.substr(bytes.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.size(), c.base64);
        EXPECT_NE(bytes.find("Content-Length: " + std::to_string(c.base64) + "\r\n"), std::string::npos);
        std::string expected = request;
        // Rounds up to whole blocks: 17 gives 32, 16 stays 16 and 0 stays 0.
        expected.resize((c.plain + 15) / 16 * 16, '\0');
        if (!body.empty()) {
            EXPECT_EQ(ReferenceDecrypt(body), expected);
        }
    }
}

// One line end after the body is dropped before the last line feed is looked for, so QUJD with a
// trailing CRLF still gives QUJD. An answer with no line feed leaves the output argument
// untouched, which the preset text shows.
TEST(CommunicatorFormat, BodyIsTheTextAfterTheLastLineFeed) {
    struct Case {
        std::string answer;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nQUJD", "QUJD"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nQUJD\r\n", "QUJD"},
        {"HTTP/1.1 200 OK\r\n\r\n", ""},
        {"no line feed at all", "unchanged"},
        {"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        std::string body = "unchanged";
        Communicator::SplitResponseLines(c.answer, body);
        EXPECT_EQ(body, c.body);
    }
}

// The status must be exactly 200 under HTTP/1.x, so 2000 is refused although it starts with 200. A
// Content-Length, where present, must be a number equal to the bytes after the head, with a
// trailing CRLF counted: QUJD plus CRLF is 6. Its name is matched without regard to case, and a
// head without its closing empty line is refused.
TEST(CommunicatorFormat, OnlyAComplete200AnswerIsAccepted) {
    struct Case {
        std::string answer;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nQUJD", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nQUJD\r\n", true},
        {"HTTP/1.1 200 OK\r\n\r\nQUJD", true},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nQUJD", false},
        {"HTTP/2 200 OK\r\n\r\nQUJD", false},
        {"HTTP/1.1 2000 OK\r\n\r\nQUJD", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\nQUJD", false},
        {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nQUJD", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nQUJD", false},
        {"HTTP/1.1 200 OK", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(Communicator::CheckResponseHead(c.answer), c.accepted);
    }
}

// A transport that accepts only the CA files it is told and answers at once.
class FakeTransport : public NetworkProtocol {
public:
    void Close() override {}
    bool Connect(const std::string&, uint16_t, const std::string& caFile) override {
        std::unique_lock<std::mutex> lock(m_lock);
        // While m_hold is set the exchange stays inside Connect, which lets a test look at a
        // Communicator that is surely busy.
        m_cond.wait(lock, [this] { return !m_hold; });
        m_connects.push_back(caFile);
        return caFile.find(m_accepted) != std::string::npos;
    }
    bool Send(const std::string& data) override {
        m_sent = data;
        return true;
    }
    bool Receive(std::string& out) override {
        // A complete 200 answer with an empty body, enough for the exchange to count as
        // successful.
        out = "HTTP/1.1 200 OK\r\n\r\n";
        return true;
    }
    void Release() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = false;
        m_cond.notify_all();
    }
    // Both CA file names end in this text, so by default the first file offered is accepted and no
    // second connection is made.
    std::string m_accepted = "CA.crt";
    std::vector<std::string> m_connects;
    std::string m_sent;
    bool m_hold = false;
    std::mutex m_lock;
    std::condition_variable m_cond;
};

// Each file is judged on its own. ComodoCA.crt is tried first and RootCA.crt comes into play only
// when the first is altered. With both altered SendData still returns true, but the callback
// reports failure and no connection is attempted.
TEST_F(CommunicatorTest, OnlyAuthenticCaFilesTakePart) {
    struct Case {
        bool alterComodo;
        bool alterRoot;
        bool certOk;
        std::vector<std::string> connects;
    };
    const std::vector<Case> cases = {
        {false, false, true, {"ComodoCA.crt"}},
        {true, false, true, {"RootCA.crt"}},
        {false, true, true, {"ComodoCA.crt"}},
        {true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.alterComodo) + std::to_string(c.alterRoot));
        // Every case has its own folder, so a file altered in one round cannot reach the next.
        TempDir data;
        for (const char* name : {"ComodoCA.crt", "RootCA.crt"})
            std::filesystem::copy_file(updatetest::CaFolder() + "/" + name, data.File(name));
        if (c.alterComodo) data.Write("ComodoCA.crt", data.Read("ComodoCA.crt") + "\n");
        if (c.alterRoot) data.Write("RootCA.crt", data.Read("RootCA.crt") + "\n");
        SetUpdatePathProvider(std::make_shared<TempPaths>(data.Path()));
        m_log.Clear();
        Communicator communicator;
        EXPECT_EQ(communicator.CheckCertFile(), c.certOk);
        FakeTransport transport;
        communicator.SetNetworkProtocol(&transport);
        bool ok = false;
        ASSERT_TRUE(communicator.SendData("{}", "https://localhost/u", [&](bool r, std::string) { ok = r; }, true));
        EXPECT_EQ(ok, c.certOk);
        std::vector<std::string> names;
        // Only the file name is compared, because the folder differs in every round.
        for (const std::string& path : transport.m_connects) names.push_back(path.substr(path.rfind('/') + 1));
        EXPECT_EQ(names, c.connects);
        if (!c.certOk) {
            EXPECT_TRUE(m_log.Contains("SSL Connection Error, policy check Fail"));
        }
    }
}

// One Communicator runs one exchange at a time. A send during a running exchange returns false and
// must leave its callback uncalled.
TEST_F(CommunicatorTest, ASecondSendWhileRunningIsRefusedAndWaitingEndsEveryTime) {
    Communicator communicator;
    FakeTransport transport;
    // Set before the first send, so no other thread reads the flag yet and the lock is not needed.
    transport.m_hold = true;
    communicator.SetNetworkProtocol(&transport);
    std::atomic<int> calls{0};
    ASSERT_TRUE(communicator.SendData("a", "https://localhost/u", [&](bool, std::string) { ++calls; }, false));
    // If this callback ever ran it would add 100, which the final count could not hide.
    EXPECT_FALSE(communicator.SendData("b", "https://localhost/v", [&](bool, std::string) { calls += 100; }, false));
    EXPECT_TRUE(m_log.Contains("Sending data is in progress"));
    transport.Release();
    // Fast exchanges with waiting: each call returns after exactly one callback.
    for (int i = 0; i < 50; ++i) {
        // After Release the first exchange may still be finishing, and SendData refuses until it
        // has. The loop tries again, and a refused try adds nothing to the count.
        while (!communicator.SendData("c", "https://localhost/u", [&](bool, std::string) { ++calls; }, true)) {
        }
    }
    // One callback from the held exchange and 50 from the loop.
    EXPECT_EQ(calls.load(), 51);
}

class CommunicatorServerTest : public CommunicatorTest {
protected:
    void SetUp() override {
        UPDATE_TEST_NEEDS_NETWORK();
        CommunicatorTest::SetUp();
    }
};

TEST_F(CommunicatorServerTest, AnEncryptedRequestGetsItsAnswer) {
    updatetest::UpdateTestServer server;
    ASSERT_TRUE(server.Start({"--crl-url", "http://127.0.0.1:8080/crl/good.crl"}));
    Communicator communicator;
    bool ok = false;
    std::string answer;
    // The answer is the 7 bytes of ANSWER: and these 19, 26 in all, so six zero bytes fill it up
    // to 32, two AES blocks.
    const std::string request = "{\"query\":\"version\"}";  // 19 bytes
    ASSERT_TRUE(communicator.SendData(request, "https://localhost/update/check?x=1",
                                      [&](bool r, std::string text) {
                                          ok = r;
                                          answer = text;
                                      },
                                      true));
    EXPECT_TRUE(ok);
    // The server's fill stays at the end of the text.
    EXPECT_EQ(answer, "ANSWER:" + request + std::string(6, '\0'));
    EXPECT_EQ(communicator.GetResponse(), answer);
    const std::string received = server.Requests();
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(received.rfind("POST /update/check?x=1 HTTP/1.0\r\n", 0), 0u);
    EXPECT_EQ(received.find("Host:"), std::string::npos);
    // The request travels encrypted, and its plain text must not reach the log either.
    EXPECT_FALSE(m_log.ContainsSecret(request));
}

TEST_F(CommunicatorServerTest, BrokenAnswersFailTheExchange) {
    struct Case {
        std::string mode;
        bool ok;
    };
    for (const Case& c : {Case{"crlf", true}, Case{"500", false}, Case{"truncated", false}, Case{"nolf", false}}) {
        SCOPED_TRACE(c.mode);
        updatetest::UpdateTestServer server;
        ASSERT_TRUE(server.Start({"--mode", c.mode}));
        Communicator communicator;
        int calls = 0;
        // Starts as the opposite of the expected result, so a callback that never runs cannot
        // pass.
        bool ok = !c.ok;
        ASSERT_TRUE(communicator.SendData("{}", "https://localhost/u", [&](bool r, std::string) {
            ok = r;
            ++calls;
        }, true));
        EXPECT_EQ(ok, c.ok);
        // A failed exchange also reports once, neither silently nor a second time for another CA
        // file.
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
