#pragma once

// The local update server of the system tests (tests/update/update_server.py
// as a child process): HTTPS on 127.0.0.1:443 with a certificate of the test
// CA, packages over plain HTTP on 127.0.0.1:8080. It answers every update
// request with the offers made so far and keeps every message it received
// (the request and the reports) in its work folder.
//
//   const std::string why = systemtest::UpdateServerProcess::EnterPrivateNetwork();
//   if (!why.empty()) GTEST_SKIP() << why;          // before the command layer starts
//   systemtest::UpdateServerProcess server;
//   ASSERT_TRUE(server.Start());
//   ASSERT_TRUE(UpdateServerProcess::InstallCaFiles(dataFolder));
//   ASSERT_TRUE(server.Offer(offer, &error)) << error;
//   ... the application checks, downloads and applies ...
//   server.Messages();                               // T2 request, then T3 reports

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/TempDir.h"
#include "tests/update/common/UpdateTestServer.h"

namespace systemtest {

// One firmware update for one drive, as the server offers it.
struct FirmwareOffer {
    std::string model;        // the drive's model name, as its update request names it
    std::string serial;       // its serial number
    std::string firmware;     // the firmware it runs now
    std::string newFirmware;  // the version offered
    // The two bytes that name the drive's firmware variant in the package
    // (the first two of the drive's extra version bytes).
    std::string driveCode;
    std::vector<uint8_t> image;  // the firmware file the package carries
};

class UpdateServerProcess {
public:
    UpdateServerProcess();
    ~UpdateServerProcess();
    UpdateServerProcess(const UpdateServerProcess&) = delete;
    UpdateServerProcess& operator=(const UpdateServerProcess&) = delete;

    // Moves the calling thread (and every thread it starts later) into a
    // network of the test process's own, where the fixed port 443 is free
    // and parallel test programs do not meet. Threads started before keep the
    // machine's network: call it before the command layer starts its threads.
    // Empty on success, else why the server cannot run here.
    static std::string EnterPrivateNetwork();

    // Copies the test CA's certificates into the application's data folder,
    // as the files the update service trusts.
    static bool InstallCaFiles(const std::string& dataFolder);

    // Starts the server, offering nothing yet; true once it accepts
    // connections.
    bool Start();
    void Stop();

    // Builds the firmware package with the independent builder
    // (make_update_package.py), serves it, and answers update requests with
    // the offers made so far. False with the reason.
    bool Offer(const FirmwareOffer& offer, std::string* error);

    // Every message the server received over TLS, decrypted with the data
    // key by OpenSSL, in order: the update requests (MSG "T2") and reports
    // (MSG "T3").
    std::vector<Json::Value> Messages() const;
    // The paths the HTTP side was asked for, one a line.
    std::string HttpRequests() const { return m_server.HttpRequests(); }
    // The package's Base64 SHA-256 and URL of the last offer.
    const std::string& PackageDigest() const { return m_digest; }

private:
    bool WriteAnswer();

    TempDir m_files;  // answer file and served packages
    updatetest::UpdateTestServer m_server;
    std::vector<uint8_t> m_packageKey;
    Json::Value m_drives{Json::arrayValue};
    std::string m_digest;
    bool m_running = false;
};

}  // namespace systemtest
