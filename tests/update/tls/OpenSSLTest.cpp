#include <gtest/gtest.h>

#include <openssl/asn1.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "settings/UpdateSettings.h"
#include "support/logging/Logger.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "tests/update/common/UpdateTestServer.h"
#include "update/FileDownloader.h"
#include "update/OpenSSL.h"

namespace {

std::string LogText(const CapturingLogger& log) {
    std::string text;
    for (const auto& line : log.Lines()) text += line.text + "\n";
    return text;
}

const std::string kCrlBase = "http://127.0.0.1:8080/crl/";

class OpenSSLTest : public ::testing::Test {
protected:
    void SetUp() override {
        UPDATE_TEST_NEEDS_NETWORK();
        SetLoggerOverrideForTesting(&m_log);
        m_client.SetCrlFolder(m_crl.Path() + "/cache");
        m_client.SetTimeouts(3000, 2000);
    }
    void TearDown() override {
        m_client.Close();
        SetLoggerOverrideForTesting(nullptr);
    }
    bool StartServer(const std::vector<std::string>& args) { return m_server.Start(args); }
    bool ConnectLocal(const std::string& host = "localhost") {
        return m_client.Connect(host, 443, updatetest::CaFolder() + "/RootCA.crt");
    }

    CapturingLogger m_log;
    TempDir m_crl;
    updatetest::UpdateTestServer m_server;
    OpenSSL m_client;
};

TEST_F(OpenSSLTest, HostNameMustMatchCommonNameExactlyOrAnAltName) {
    struct Case {
        std::vector<std::string> server;
        std::string host;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{"--cn", "localhost"}, "localhost", true},
        {{"--cn", "localhos"}, "localhost", false},
        {{"--cn", "localhost.example"}, "localhost", false},
        {{"--cn", "xlocalhost"}, "localhost", false},
        {{"--cn", "other", "--san", "localhost"}, "localhost", true},
        {{"--cn", "other", "--san", "127.0.0.1"}, "127.0.0.1", true},
        {{"--cn", "127.0.0.1"}, "127.0.0.1", true},
        {{"--cn", "other", "--san", "*.localhost"}, "localhost", false},
        // A NUL inside the name must not let its prefix pass.
        {{"--cn", "localhost\\0.evil.example"}, "localhost", false},
        {{"--cn", "localhost\\0"}, "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server[1] + " / " + c.host);
        updatetest::UpdateTestServer server;
        ASSERT_TRUE(server.Start(c.server));
        m_log.Clear();
        EXPECT_EQ(m_client.Connect(c.host, 443, updatetest::CaFolder() + "/RootCA.crt"), c.accepted);
        EXPECT_EQ(m_log.Contains("not eq certificate commonname"), !c.accepted);
        m_client.Close();
    }
}

// The server learns which host the client wants (SNI): the host of the
// update address; a numeric address is no server name and is not sent.
TEST_F(OpenSSLTest, TheServerNameSentIsTheUpdateAddressHost) {
    const std::string address = UpdateSettings::kUpdateServerUrl;
    const size_t start = address.find("://") + 3;
    const std::string host = address.substr(start, address.find('/', start) - start);
    ASSERT_EQ(host, "localhost");  // the test build's update address
    ASSERT_TRUE(StartServer({"--san", "localhost,127.0.0.1"}));
    ASSERT_TRUE(ConnectLocal(host));
    m_client.Close();
    ASSERT_TRUE(ConnectLocal("127.0.0.1"));
    EXPECT_EQ(m_server.ServerNames(), host + "\n-\n");
}

TEST_F(OpenSSLTest, ExchangeReadsTheWholeAnswerAndAllowsAnotherConnect) {
    ASSERT_TRUE(StartServer({}));
    ASSERT_TRUE(ConnectLocal());
    ASSERT_TRUE(m_client.Send("POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    std::string answer;
    ASSERT_TRUE(m_client.Receive(answer));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    m_client.Close();
    EXPECT_TRUE(ConnectLocal());  // the same object connects again
}

TEST_F(OpenSSLTest, AServerOfAnotherCaIsRefused) {
    ASSERT_TRUE(StartServer({"--issuer", "OtherCA"}));
    EXPECT_FALSE(ConnectLocal());
    EXPECT_TRUE(m_log.Contains("SSL connect Error"));
    // The line names the reason as the command line tool gives it for the
    // same certificate and CA file.
    const std::string reason = updatetest::OpensslVerifyReason(m_server.WorkFile("server.pem"),
                                                               updatetest::CaFolder() + "/RootCA.crt");
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(m_log.Contains("SSL connect Error1: " + reason)) << reason << "\n" << LogText(m_log);
    // The object is closed again: Send has nothing to write on.
    EXPECT_FALSE(m_client.Send("x"));
}

TEST_F(OpenSSLTest, AMissingCaFileIsRefused) {
    ASSERT_TRUE(StartServer({}));
    EXPECT_FALSE(m_client.Connect("localhost", 443, m_crl.File("none.crt")));
    EXPECT_TRUE(m_log.Contains("SSL_CTX_load_verify_locations() Error"));
}

TEST_F(OpenSSLTest, AServerSpeakingOnlyTls11IsRefused) {
    ASSERT_TRUE(StartServer({"--tls", "1.1"}));
    // The server really speaks TLS 1.1: a client that allows it gets through.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(context.get(), "DEFAULT:@SECLEVEL=0");
    std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_ssl_connect(context.get()), BIO_free_all);
    BIO_set_conn_hostname(bio.get(), "127.0.0.1:443");
    ASSERT_EQ(BIO_do_handshake(bio.get()), 1);
    SSL* ssl = nullptr;
    BIO_get_ssl(bio.get(), &ssl);
    EXPECT_EQ(SSL_version(ssl), TLS1_1_VERSION);

    EXPECT_FALSE(ConnectLocal());
    EXPECT_TRUE(m_log.Contains("SSL connect Error"));
}

TEST_F(OpenSSLTest, ACertificateWithoutDistributionPointNeedsNoCrl) {
    ASSERT_TRUE(StartServer({}));
    ASSERT_TRUE(ConnectLocal());
    EXPECT_FALSE(std::filesystem::exists(m_crl.Path() + "/cache"));
    EXPECT_EQ(m_server.HttpRequests(), "");
}

TEST_F(OpenSSLTest, RevocationListsDecide) {
    struct Case {
        std::string crl;
        bool accepted;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"good", true, ""},
        {"revoked", false, "Certificate revoked"},
        {"otherkey", false, "Failed to get crl information"},
        {"stale", false, "Check revocation failed"},
        {"missing", false, "Downloading crl file failed"},
        // Bodies past the size cap, with and without an announced length.
        {"huge", false, "Download is larger than 33554432 bytes"},
        {"hugelength", false, "Download is larger than 33554432 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crl);
        updatetest::UpdateTestServer server;
        const std::string uri = kCrlBase + c.crl + ".crl";
        ASSERT_TRUE(server.Start({"--crl-url", uri}));
        m_log.Clear();
        EXPECT_EQ(ConnectLocal(), c.accepted);
        if (!c.log.empty()) {
            EXPECT_TRUE(m_log.Contains(c.log));
        }
        // Only a list that was used stays in the cache; a refused one goes
        // (a revoking list is a good list).
        const bool kept = c.crl == "good" || c.crl == "revoked";
        EXPECT_EQ(std::filesystem::exists(m_client.CrlCacheFile(uri)), kept);
        m_client.Close();
    }
}

TEST_F(OpenSSLTest, CrlCacheIsNamedByTheUriDigestAndUsedWhileCurrent) {
    const std::string uri = kCrlBase + "good.crl";
    // The file name is the hex SHA-256 of the URI, as the command line tool gives it.
    EXPECT_EQ(m_client.CrlCacheFile("abc"),
              m_crl.Path() + "/cache/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ASSERT_TRUE(StartServer({"--crl-url", uri}));
    ASSERT_TRUE(ConnectLocal());
    EXPECT_TRUE(std::filesystem::exists(m_client.CrlCacheFile(uri)));
    m_client.Close();
    ASSERT_TRUE(ConnectLocal());
    EXPECT_EQ(m_server.HttpRequests(), "/crl/good.crl\n");  // the second used the cache
}

TEST_F(OpenSSLTest, AStaleCachedCrlIsFetchedAgain) {
    const std::string uri = kCrlBase + "good.crl";
    ASSERT_TRUE(StartServer({"--crl-url", uri}));
    std::wstring url(L"http://127.0.0.1:8080/crl/stale.crl");
    const std::string cached = m_client.CrlCacheFile(uri);
    ASSERT_TRUE(FileDownloader::MakeFolders(m_crl.Path() + "/cache"));
    ASSERT_TRUE(FileDownloader().DownloadFromUrl(url, std::wstring(cached.begin(), cached.end()), 0, 1, -1,
                                                 nullptr));
    EXPECT_FALSE(m_client.CheckCrlValidation(uri, cached));
    ASSERT_TRUE(ConnectLocal());
    EXPECT_EQ(m_server.HttpRequests(), "/crl/stale.crl\n/crl/good.crl\n");
    EXPECT_TRUE(m_client.CheckCrlValidation(uri, cached));
}

TEST_F(OpenSSLTest, AnEndWithoutCloseNotifyIsASuccess) {
    ASSERT_TRUE(StartServer({"--mode", "noclosenotify"}));
    ASSERT_TRUE(ConnectLocal());
    ASSERT_TRUE(m_client.Send("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    std::string answer;
    EXPECT_TRUE(m_client.Receive(answer));
    EXPECT_NE(answer.find("Content-Length"), std::string::npos);
}

TEST_F(OpenSSLTest, TheReadAfterTheLimitFails) {
    ASSERT_TRUE(StartServer({"--mode", "big"}));
    ASSERT_TRUE(ConnectLocal());
    ASSERT_TRUE(m_client.Send("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    std::string answer;
    EXPECT_FALSE(m_client.Receive(answer));
    EXPECT_TRUE(m_log.Contains("Reach to max count to read from the server"));
}

// A server that drips its answer a byte at a time meets every read's
// time-out but not the answer's deadline.
TEST_F(OpenSSLTest, ADrippedAnswerEndsAtTheAnswerDeadline) {
    ASSERT_TRUE(StartServer({"--mode", "drip"}));
    m_client.SetTimeouts(3000, 2000, 1000);
    ASSERT_TRUE(ConnectLocal());
    ASSERT_TRUE(m_client.Send("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    std::string answer;
    EXPECT_FALSE(m_client.Receive(answer));
    EXPECT_TRUE(m_log.Contains("The answer did not arrive in time")) << LogText(m_log);
}

// Another thread ends a read that waits on a silent server at once, and the
// read fails rather than handing over what it has.
TEST_F(OpenSSLTest, AnAbortEndsAWaitingRead) {
    ASSERT_TRUE(StartServer({"--mode", "stall"}));
    m_client.SetTimeouts(3000, 20000, 20000);
    ASSERT_TRUE(ConnectLocal());
    ASSERT_TRUE(m_client.Send("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    std::promise<bool> result;
    std::future<bool> received = result.get_future();
    std::thread reader([&] {
        std::string answer;
        result.set_value(m_client.Receive(answer));
    });
    // Until the server has the request, the read has surely begun or will.
    for (int i = 0; i < 1000 && m_server.Requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_client.Abort();
    const bool ended = received.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    reader.join();
    EXPECT_TRUE(ended) << "the read waited for its time-out";
    EXPECT_FALSE(received.get());
    // An aborted object stays aborted: no new exchange starts on it.
    EXPECT_FALSE(ConnectLocal());
}

TEST_F(OpenSSLTest, AStallingServerEndsInTheReadTimeout) {
    ASSERT_TRUE(StartServer({"--mode", "stall"}));
    m_client.SetTimeouts(3000, 500);
    ASSERT_TRUE(ConnectLocal());
    ASSERT_TRUE(m_client.Send("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    std::string answer;
    EXPECT_FALSE(m_client.Receive(answer));
    EXPECT_TRUE(m_log.Contains("Error on reading from server"));
}

TEST(OpenSSLConvertTime, ReadsBothTimeForms) {
    struct Case {
        const char* text;
        bool generalized;
        time_t expected;
    };
    const Case cases[] = {
        {"691231235959Z", false, 3155759999},  // two-digit year 69 is 2069
        {"700101000000Z", false, 0},
        {"20261217152233Z", true, 1797520953},
        {"19700101000001Z", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASN1_TIME* time = ASN1_TIME_new();
        ASSERT_EQ(c.generalized ? ASN1_GENERALIZEDTIME_set_string(time, c.text)
                                : ASN1_UTCTIME_set_string(time, c.text),
                  1);
        EXPECT_EQ(OpenSSL::ConvertTime(time), c.expected);
        ASN1_TIME_free(time);
    }
    // A field that does not parse gives a moment about the year 1900.
    ASN1_TIME* broken = ASN1_STRING_type_new(V_ASN1_UTCTIME);
    ASN1_STRING_set(broken, "7001", 4);
    EXPECT_LT(OpenSSL::ConvertTime(broken), -2000000000);
    ASN1_TIME_free(broken);
}

}  // namespace
