/*
 * Builds the JSON messages for the update server and merges its answer with what is known locally
 * about the drives. Drives are collected in one list, which feeds the T2 request and later serves
 * to match the answer by serial number. That list must therefore stay filled until the answer has
 * been processed. An answer is first read into a fresh copy and stored only when all of it is well
 * formed, then reduced to the matched drives and the functions worth offering. The T3 report is
 * independent of both and draws on its own report data.
 */
#include "update/protocol/UpdateInformation.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "settings/ProductIdentity.h"
#include "support/config/ConfigManager.h"
#include "support/logging/LogMacros.h"
#include "support/text/SafeJsonParse.h"

namespace {

const char* const kModule = "UpdateInformation";

// Empty indentation puts the whole message on one line, and the newline added at the end closes
// it.
std::string Write(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    builder["enableYAMLCompatibility"] = false;
    builder["dropNullPlaceholders"] = false;
    return Json::writeString(builder, root) + "\n";
}

// A value read as text: missing or null gives "", numbers and booleans their
// JSON text; an object or array is a wrong type (false).
bool ReadText(const Json::Value& parent, const char* key, std::string& out) {
    // On a const value, operator[] yields a null value for a missing key and inserts nothing. The
    // parent must be an object, which callers check first.
    const Json::Value& value = parent[key];
    if (value.isNull()) {
        out.clear();
        return true;
    }
    if (value.isString()) {
        out = value.asString();
        return true;
    }
    if (value.isObject() || value.isArray()) return false;
    if (value.isBool()) {
        out = value.asBool() ? "true" : "false";
        return true;
    }
    // Whole numbers are taken before the general writer. A real such as 3.0 also counts as an
    // integer here and gives "3", while 1.5 falls through to the writer. The unsigned branch
    // serves values above the signed 64-bit range.
    if (value.isInt64()) {
        out = std::to_string(value.asInt64());
        return true;
    }
    if (value.isUInt64()) {
        out = std::to_string(value.asUInt64());
        return true;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    out = Json::writeString(builder, value);
    return true;
}

// Keeps the text before the first blank, so "V010600V x" gives "V010600V"; a leading blank gives
// an empty version.
std::string OfferedVersion(const std::string& ver) {
    size_t blank = ver.find(' ');
    return blank == std::string::npos ? ver : ver.substr(0, blank);
}

}  // namespace

void UpdateInformation::SetAppVersion() { m_system.appVersion = ProductIdentity::kVersion; }

void UpdateInformation::SetOSInfo(const std::string& osName, const std::string& osVersion) {
    m_system.osName = osName;
    m_system.osVersion = osVersion;
}

// An id outside the list falls back to "ENG", so the request carries a language code once this has
// been called.
void UpdateInformation::SetLanguage(int languageId) {
    switch (languageId) {
        case 45: m_system.language = "CHI"; break;
        case 79: m_system.language = "FRA"; break;
        case 88: m_system.language = "GER"; break;
        case 109: m_system.language = "ITA"; break;
        case 111: m_system.language = "JAP"; break;
        case 124: m_system.language = "KOR"; break;
        case 153: m_system.language = "POR"; break;
        case 159: m_system.language = "RUS"; break;
        case 179: m_system.language = "SPA"; break;
        default: m_system.language = "ENG"; break;
    }
}

// Appends without looking for duplicates. Adding one serial twice makes the later match ambiguous,
// and the server's answer for that drive is then dropped.
void UpdateInformation::AddDevice(const std::string& model, const std::string& firmware,
                                  const std::string& serial, const std::string& bridgeVersion,
                                  const std::string& userName, const std::vector<uint8_t>& sAreaVersion,
                                  const std::vector<uint8_t>& extraVersion, bool securityOn,
                                  int driveIndex, int securityState) {
    UpdateInfoDevice device;
    device.model = model;
    device.firmware = firmware;
    device.serial = serial;
    device.bridgeVersion = bridgeVersion;
    device.userName = userName;
    device.securityOn = securityOn;
    device.driveIndex = driveIndex;
    device.securityState = securityState;
    // Needs exactly 8 bytes and uses the second to fourth: 01, 05, 02 give "010502". The 7
    // characters are six hex digits and the closing NUL.
    if (sAreaVersion.size() == 8) {
        char text[7];
        std::snprintf(text, sizeof text, "%02x%02x%02x", sAreaVersion[1], sAreaVersion[2],
                      sAreaVersion[3]);
        device.sAreaVersion = text;
    } else {
        // Any other length, empty included, gets this fixed text, which then serves as the current
        // version when an SAREA function is judged.
        device.sAreaVersion = "V010500V";
    }
    // The first two bytes are taken as characters; with fewer than two the code keeps its default.
    if (extraVersion.size() >= 2)
        device.driveCode = std::string(extraVersion.begin(), extraVersion.begin() + 2);
    m_devices.push_back(device);
}

void UpdateInformation::ClearDeviceList() { m_devices.clear(); }

std::string UpdateInformation::BuildT2Request() const {
    Json::Value root(Json::objectValue);
    root["MSG"] = "T2";
    // Without drives the SSDLIST key is left out altogether rather than sent as an empty list; the
    // system part is still sent.
    if (!m_devices.empty()) {
        Json::Value list(Json::arrayValue);
        for (const UpdateInfoDevice& device : m_devices) {
            Json::Value item(Json::objectValue);
            item["MODEL"] = device.model;
            item["CAPACITY"] = "";
            item["DRIVER"] = "";
            item["VID"] = "";
            item["DID"] = "";
            item["FW"] = device.firmware;
            item["SN"] = device.serial;
            item["RB"] = "";
            item["MODE"] = device.securityState;
            list.append(item);
        }
        root["SSDLIST"] = list;
    }
    Json::Value system(Json::objectValue);
    system["OS"] = m_system.osName;
    system["OSVER"] = m_system.osVersion;
    system["OSARCHI"] = m_system.architecture;
    system["DRAM"] = m_system.memory;
    system["CHIPSET"] = m_system.chipset;
    system["ZEMVER"] = m_system.appVersion;
    system["LANGUAGE"] = m_system.language;
    system["PCTYPE"] = m_system.computerType;
    root["SYSTEM"] = system;
    return Write(root);
}

// True means that the answer was readable. Drives that could not be matched are removed and logged
// by the second step, but do not turn the result into false. The second step works on the stored
// answer, so it must follow the parse.
bool UpdateInformation::ParseServerResponse(const std::string& answer) {
    if (!ParseJsonString(answer)) return false;
    SettingR2RDSKExtInfoFromT2();
    return true;
}

bool UpdateInformation::ParseJsonString(const std::string& answer) {
    Json::Value root;
    if (!SafeParseJson(answer, root)) {
        RDSK_LOG(kModule, LOG_ERROR, "Fail to parsing 2nd data_1");
        return false;
    }
    // Logs and returns false in one go, so each shape check below can be a single return.
    auto unreadable = [] {
        RDSK_LOG(kModule, LOG_ERROR, "Fail to parsing 2nd data_2");
        return false;
    };
    if (!root.isObject() || root.empty()) return unreadable();

    std::string msg;
    if (!ReadText(root, "MSG", msg)) return unreadable();
    // Only the first two characters count, so "R2" with any suffix passes. A missing MSG was read
    // as "" and fails here.
    if (msg.compare(0, 2, "R2") != 0) {
        RDSK_LOG(kModule, LOG_ERROR, "Response Errorformat from server");
        return false;
    }

    // Read everything into a fresh answer first: a wrongly typed member leaves
    // the earlier answer untouched.
    UpdateInfoResponse fresh = m_response;
    const Json::Value& newApp = root["NEWZEM"];
    if (!newApp.isNull()) {
        if (!newApp.isObject()) return unreadable();
        // The fresh copy starts from the earlier answer, so without a ZEMVER the earlier version,
        // notice and package stay. NOTICE and URL are read only together with a ZEMVER, which
        // keeps the three from mixing two answers.
        if (!newApp["ZEMVER"].isNull()) {
            if (!ReadText(newApp, "ZEMVER", fresh.newAppVersion) ||
                !ReadText(newApp, "NOTICE", fresh.newAppNotice) ||
                !ReadText(newApp, "URL", fresh.newAppPackage))
                return unreadable();
        }
    }

    // Unlike the application fields, the drives of an earlier answer are not carried over, even
    // when SSDLIST is missing.
    fresh.devices.clear();
    const Json::Value& list = root["SSDLIST"];
    if (!list.isNull()) {
        if (!list.isArray()) return unreadable();
        for (const Json::Value& element : list) {
            if (!element.isObject()) return unreadable();
            const Json::Value& functions = element["SSDFUNCLIST"];
            if (!functions.isNull() && !functions.isArray()) return unreadable();
            UpdateInfoDevice device;
            for (const Json::Value& entry : functions) {
                if (!entry.isObject()) return unreadable();
                UpdateInfoFunction function;
                if (!ReadText(entry, "FUNCNAME", function.funcName) ||
                    !ReadText(entry, "FWKEY", function.fwKey) ||
                    !ReadText(entry, "NOTICE", function.notice) ||
                    !ReadText(entry, "URL", function.url) || !ReadText(entry, "VER", function.version))
                    return unreadable();
                device.functions.push_back(function);
            }
            // A drive without functions is skipped before its own fields are read, so a wrongly
            // typed field there does not reject the answer.
            if (device.functions.empty()) continue;
            // FWKEY occurs at two levels: this one belongs to the drive and goes to driveKey, the
            // one read above belongs to a single function.
            if (!ReadText(element, "MODELNAME", device.model) ||
                !ReadText(element, "FW", device.firmware) || !ReadText(element, "SN", device.serial) ||
                !ReadText(element, "FWKEY", device.driveKey) ||
                !ReadText(element, "LATESTFW", device.latestFirmware))
                return unreadable();
            fresh.devices.push_back(device);
        }
    }
    m_response = fresh;
    return true;
}

// Removes trailing blanks and NULs only; leading ones stay. The explicit length 2 is needed
// because the NUL would otherwise end the character set. A serial made of nothing but padding
// becomes empty.
std::string UpdateInformation::ComparableSerial(const std::string& serial) {
    size_t end = serial.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : serial.substr(0, end + 1);
}

// Fills in the local facts for each answered drive and filters its functions. True when every
// answered drive found its one request drive, which includes an answer without drives.
bool UpdateInformation::SettingR2RDSKExtInfoFromT2() {
    size_t matches = 0;
    size_t answerCount = m_response.devices.size();
    std::vector<UpdateInfoDevice> kept;
    for (UpdateInfoDevice& answer : m_response.devices) {
        // Exact serial match; an empty serial matches nothing and an answer
        // that fits two request drives is attached to neither.
        std::string serial = ComparableSerial(answer.serial);
        const UpdateInfoDevice* request = nullptr;
        int found = 0;
        if (!serial.empty()) {
            for (const UpdateInfoDevice& candidate : m_devices) {
                if (ComparableSerial(candidate.serial) == serial) {
                    request = &candidate;
                    ++found;
                }
            }
        }
        // Drops both no match and several matches. Past this line request is set and unique.
        if (found != 1) continue;
        // The parser does not read these values from the answer, so they come from the request
        // drive.
        answer.driveIndex = request->driveIndex;
        answer.userName = request->userName;
        answer.securityOn = request->securityOn;
        answer.driveCode = request->driveCode;
        std::vector<UpdateInfoFunction> offered;
        for (const UpdateInfoFunction& function : answer.functions) {
            // Only BBFW and SAREA have a current version to compare with. For other names the
            // pointer stays null and the function is kept as it is.
            const std::string* current = nullptr;
            if (function.funcName == "BBFW") current = &request->bridgeVersion;
            if (function.funcName == "SAREA") current = &request->sAreaVersion;
            // A text comparison, so it follows version order for versions of one zero-padded form:
            // "V010500V" is below "V010600V" at the fifth character. An equal version is not
            // offered.
            if (current == nullptr || *current < OfferedVersion(function.version))
                offered.push_back(function);
        }
        answer.functions = offered;
        ++matches;
        kept.push_back(answer);
    }
    bool allMatched = matches == answerCount;
    // Drives with nothing left to offer are removed only when all were matched; otherwise the
    // matched ones stay, even with an empty function list.
    if (allMatched) {
        std::vector<UpdateInfoDevice> withFunctions;
        for (const UpdateInfoDevice& device : kept)
            if (!device.functions.empty()) withFunctions.push_back(device);
        kept = withFunctions;
    } else {
        RDSK_LOG(kModule, LOG_ERROR, "device index setting error from SettingR2RDSKExtInfoFromT2");
    }
    m_response.devices = kept;
    return allMatched;
}

// Needed to forget an offered application version, because parsing a new answer without one keeps
// the old values.
void UpdateInformation::ClearServerResponse() {
    m_response.newAppVersion.clear();
    m_response.newAppPackage.clear();
    m_response.newAppNotice.clear();
    m_response.devices.clear();
}

// Filled by position, so the order must follow the members of UpdateNewAppInfo: version, package,
// notice.
UpdateNewAppInfo UpdateInformation::GetNewAppInfo() const {
    return {m_response.newAppVersion, m_response.newAppPackage, m_response.newAppNotice};
}

// Takes everything from m_report, which must be filled beforehand. Every key is written, even when
// its value is empty.
std::string UpdateInformation::BuildT3Report() const {
    Json::Value root(Json::objectValue);
    root["MSG"] = "T3";
    root["SN"] = m_report.serial;
    root["MODULENAME"] = m_report.moduleName;
    root["RESULT"] = m_report.result;
    root["TARGETVER"] = m_report.targetVersion;
    root["FWVER"] = m_report.previousFirmware;
    root["ZEMVER"] = m_report.appVersion;
    root["OSVER"] = m_report.osVersion;
    root["MODE"] = m_report.mode;
    return Write(root);
}

// Each module has a pair of codes with failure one above success, so a failed BBFW gives 5. Names
// must match exactly; others give 0.
int UpdateInformation::GetReportResult(const std::string& module, bool success) {
    if (module == "FWUP") return success ? 6 : 7;
    if (module == "BBFW") return success ? 4 : 5;
    if (module == "SAREA") return success ? 2 : 3;
    return 0;
}

// Only the exact text "0" switches the check off; any other value, an empty one included, leaves
// it on.
bool UpdateInformation::IsAutoUpdateCheckEnabled() {
    return ConfigManager::GetInstance().GetConfigValue(CFG_AUTO_UPDATE_CHECK) != "0";
}
