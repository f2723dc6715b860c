#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The messages of the update protocol: T2 (update request), R2 (the server's
// answer) and T3 (update report), and the records behind them. No network
// work here; the texts go through the update-server exchange.

struct UpdateInfoSystem {
    std::string appVersion;
    std::string osName;
    std::string osVersion;
    std::string architecture;
    std::string language;
    std::string chipset;
    std::string memory;
    int32_t computerType = 0;
};

struct UpdateInfoFunction {
    std::string funcName;  // "FWUP", "BBFW", "SAREA"
    std::string version;   // offered version, a blank, package digest
    std::string url;
    std::string notice;
    std::string fwKey;  // package key, Base64
};

struct UpdateInfoDevice {
    std::string model;
    std::string bridgeVersion;
    std::string firmware;
    std::string sAreaVersion;
    std::string serial;
    std::string latestFirmware;
    std::string driveKey;
    std::string userName;
    int32_t securityState = 0;
    int32_t driveIndex = -1;
    bool securityOn = false;
    std::vector<UpdateInfoFunction> functions;
    // Two characters from the drive's extra version bytes (empty when fewer
    // than two); names the firmware file of the drive's variant. Not sent.
    std::string driveCode;
};

struct UpdateInfoResponse {
    std::vector<UpdateInfoDevice> devices;
    std::string newAppVersion;
    std::string newAppPackage;  // download address, a blank, digest
    std::string newAppNotice;
};

struct UpdateInfoReport {
    std::string serial;
    std::string moduleName;
    std::string targetVersion;
    std::string previousFirmware;
    std::string osVersion;
    std::string appVersion;
    int32_t mode = 0;
    int32_t result = 0;
};

struct UpdateNewAppInfo {
    std::string version;
    std::string package;
    std::string notice;
};

class UpdateInformation {
public:
    UpdateInformation() = default;
    virtual ~UpdateInformation() = default;

    void SetAppVersion();
    void SetOSInfo(const std::string& osName, const std::string& osVersion);
    void SetLanguage(int languageId);

    void AddDevice(const std::string& model, const std::string& firmware, const std::string& serial,
                   const std::string& bridgeVersion, const std::string& userName,
                   const std::vector<uint8_t>& sAreaVersion, const std::vector<uint8_t>& extraVersion,
                   bool securityOn, int driveIndex, int securityState);
    void ClearDeviceList();

    std::string BuildT2Request() const;

    bool ParseServerResponse(const std::string& answer);
    bool ParseJsonString(const std::string& answer);
    bool SettingR2RDSKExtInfoFromT2();
    void ClearServerResponse();

    std::string GetAppVersion() const { return m_system.appVersion; }
    std::string GetNewAppVersion() const { return m_response.newAppVersion; }
    UpdateNewAppInfo GetNewAppInfo() const;
    UpdateInfoSystem GetSystemInfo() const { return m_system; }
    std::vector<UpdateInfoDevice> GetDeviceList() const { return m_devices; }
    std::vector<UpdateInfoDevice> GetResponseDeviceList() const { return m_response.devices; }

    void SetReportInfo(const UpdateInfoReport& report) { m_report = report; }
    std::string BuildT3Report() const;
    static int GetReportResult(const std::string& module, bool success);

    static bool IsAutoUpdateCheckEnabled();

    // The serial as compared between request and answer: trailing blanks and
    // NUL characters removed.
    static std::string ComparableSerial(const std::string& serial);

private:
    UpdateInfoSystem m_system;
    std::vector<UpdateInfoDevice> m_devices;
    UpdateInfoResponse m_response;
    UpdateInfoReport m_report;
};
