/*
 * Turns the JSON description of a simulated set of drives into a SimFarm, refusing input that
 * breaks its rules with one message that names the place. LoadSimFarm reads the file's bytes and
 * hands them to ParseSimFarm, which parses them and passes the entries of the drive list to a
 * FarmReader one by one. The reader's small typed getters copy members into the target structs,
 * and the checks on ranges and combinations run after them. The first failure travels back as
 * false through the callers, with its text already in the shared error string. The caller's farm
 * is assigned at the very end, so a failed load leaves it as it was.
 */
#include "emulator/simulator/SimFarm.h"

#include <json/json.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "support/text/SafeJsonParse.h"

namespace {

const std::set<std::string> kBridges = {"sata", "nvme"};
const std::set<std::string> kSecurity = {"none", "v1.0", "v1.1-hash", "v1.1-rsa", "tcg"};
const std::set<std::string> kStates = {"factory", "off", "unlocked", "locked"};
// The full list of keys a drive object may have; a key that Drive starts to read must be added
// here too, or its check for unknown members refuses the input first.
const std::set<std::string> kDriveMembers = {
    "name",     "model",       "bridge",       "productEntry",  "security", "state",
    "userName", "password",    "serial",       "firmware",      "bsdName",  "fingerprint",
    "sArea",    "capacityBytes", "readOnly",   "volumes",       "plugged"};

// Holds a reference to the caller's error string, so that string must outlive the reader. It is
// written on failure only.
class FarmReader {
public:
    explicit FarmReader(std::string& error) : m_error(error) {}

    // Always returns false, so a check can report and leave in one statement. A message reads like
    // "farm.drives[2].volumes[0].freeBytes: exceeds totalBytes".
    bool Fail(const std::string& where, const std::string& what) {
        m_error = where + ": " + what;
        return false;
    }

    // An absent member counts as success and leaves out untouched, which is how the struct's
    // preset value stays in force. A member that is present with another type, null included, is
    // an error. The other getters follow the same rule.
    bool Text(const Json::Value& object, const char* name, const std::string& where,
              std::string& out) {
        if (!object.isMember(name)) return true;
        if (!object[name].isString()) return Fail(where + "." + name, "must be a text");
        out = object[name].asString();
        return true;
    }

    bool Bool(const Json::Value& object, const char* name, const std::string& where, bool& out) {
        if (!object.isMember(name)) return true;
        if (!object[name].isBool()) return Fail(where + "." + name, "must be true or false");
        out = object[name].asBool();
        return true;
    }

    bool UInt(const Json::Value& object, const char* name, const std::string& where,
              uint64_t& out) {
        if (!object.isMember(name)) return true;
        // Negative numbers and fractions fail this test, as do values above 64 bits.
        if (!object[name].isUInt64()) return Fail(where + "." + name, "must be a whole number >= 0");
        out = object[name].asUInt64();
        return true;
    }

    bool Int(const Json::Value& object, const char* name, const std::string& where, int& out) {
        if (!object.isMember(name)) return true;
        if (!object[name].isInt()) return Fail(where + "." + name, "must be a whole number");
        out = object[name].asInt();
        return true;
    }

    bool OneOf(const std::string& value, const std::set<std::string>& allowed,
               const std::string& where) {
        if (allowed.count(value) != 0) return true;
        std::string list;
        // The set iterates in sorted order, so bridge "usb" gives: "usb" is not one of nvme, sata.
        for (const std::string& item : allowed) list += (list.empty() ? "" : ", ") + item;
        return Fail(where, "\"" + value + "\" is not one of " + list);
    }

    bool Volume(const Json::Value& value, const std::string& where, SimVolume& volume) {
        // Must come before the getters, since isMember may not be called on a text, number or
        // list.
        if (!value.isObject()) return Fail(where, "must be an object");
        if (!Text(value, "mountPath", where, volume.mountPath) ||
            !UInt(value, "totalBytes", where, volume.totalBytes) ||
            !UInt(value, "freeBytes", where, volume.freeBytes))
            return false;
        // Compares the final values, so a preset left by an absent member takes part too. Equal
        // values pass.
        if (volume.freeBytes > volume.totalBytes)
            return Fail(where + ".freeBytes", "exceeds totalBytes");
        return true;
    }

    // Fills drive step by step and may leave it half filled on failure; ParseSimFarm then drops
    // it.
    bool Drive(const Json::Value& value, const std::string& where, SimFarmDrive& drive) {
        if (!value.isObject()) return Fail(where, "must be an object");
        // Catches misspelled keys, which the getters would otherwise take for absent members and
        // pass over silently.
        for (const std::string& member : value.getMemberNames())
            if (kDriveMembers.count(member) == 0) return Fail(where + "." + member, "unknown member");
        uint64_t capacity = drive.capacityBytes;
        // The || chain stops at the first getter that fails, so the error text is that of the
        // first bad member in this order.
        if (!Text(value, "name", where, drive.name) || !Text(value, "model", where, drive.model) ||
            !Text(value, "bridge", where, drive.bridge) ||
            !Int(value, "productEntry", where, drive.productEntry) ||
            !Text(value, "security", where, drive.security) ||
            !Text(value, "state", where, drive.state) ||
            !Text(value, "userName", where, drive.userName) ||
            !Text(value, "password", where, drive.password) ||
            !Text(value, "serial", where, drive.serial) ||
            !Text(value, "firmware", where, drive.firmware) ||
            !Text(value, "bsdName", where, drive.bsdName) ||
            !Bool(value, "fingerprint", where, drive.fingerprint) ||
            !UInt(value, "capacityBytes", where, capacity) ||
            !Bool(value, "readOnly", where, drive.readOnly) ||
            !Bool(value, "plugged", where, drive.plugged))
            return false;
        drive.capacityBytes = capacity;
        if (drive.name.empty()) return Fail(where + ".name", "is required");
        if (drive.name.find_first_of(" \t\r\n") != std::string::npos)
            return Fail(where + ".name", "must not contain blanks");
        // From here on the checks see presets and given values alike, because they look at the
        // struct and not at the JSON.
        if (!OneOf(drive.bridge, kBridges, where + ".bridge") ||
            !OneOf(drive.security, kSecurity, where + ".security") ||
            !OneOf(drive.state, kStates, where + ".state"))
            return false;
        if (drive.productEntry < -1 || drive.productEntry >= 15)
            return Fail(where + ".productEntry", "must be -1 or an entry 0 to 14");
        if (drive.capacityBytes < 512) return Fail(where + ".capacityBytes", "is below one block");
        const bool protectedState = drive.state == "unlocked" || drive.state == "locked";
        // State "off" needs no password. This runs before the security check below, so security
        // "none" with state "locked" and no password is reported as a missing password.
        if (protectedState && drive.password.empty())
            return Fail(where + ".password", "is required in state " + drive.state);
        if (drive.security == "none" && drive.state != "factory")
            return Fail(where + ".state", "a drive without security set stays \"factory\"");
        if (drive.fingerprint && drive.security != "tcg")
            return Fail(where + ".fingerprint", "only a TCG drive has a fingerprint sensor");
        if (value.isMember("sArea")) {
            const Json::Value& area = value["sArea"];
            if (!area.isObject()) return Fail(where + ".sArea", "must be an object");
            if (!Int(area, "status", where + ".sArea", drive.sAreaStatus) ||
                !Text(area, "version", where + ".sArea", drive.sAreaVersion))
                return false;
            if (drive.sAreaStatus < 0 || drive.sAreaStatus > 255)
                return Fail(where + ".sArea.status", "must be 0 to 255");
        }
        if (value.isMember("volumes")) {
            const Json::Value& volumes = value["volumes"];
            if (!volumes.isArray()) return Fail(where + ".volumes", "must be a list");
            // The index goes into the path, counted from 0, so a message points at the exact list
            // entry.
            for (Json::ArrayIndex i = 0; i < volumes.size(); ++i) {
                SimVolume volume;
                if (!Volume(volumes[i], where + ".volumes[" + std::to_string(i) + "]", volume))
                    return false;
                drive.volumes.push_back(volume);
            }
        }
        return true;
    }

private:
    std::string& m_error;
};

}  // namespace

// Returns true with farm replaced as a whole, or false with error set and farm unchanged. On
// success error is not touched, so callers should go by the return value.
bool ParseSimFarm(const std::string& text, SimFarm& farm, std::string& error) {
    Json::Value root;
    std::string parseErrors;
    if (!SafeParseJson(text, root, &parseErrors)) {
        error = "not JSON: " + parseErrors;
        return false;
    }
    FarmReader read(error);
    // Needed before the member access below, which JsonCpp allows only on an object or null.
    if (!root.isObject()) return read.Fail("farm", "must be an object");
    SimFarm result;
    if (!read.Int(root, "language", "farm", result.language)) return false;
    // A missing "drives" yields a null value, which is no array and so gets the same message as a
    // wrong type. An empty list is accepted.
    const Json::Value& drives = root["drives"];
    if (!drives.isArray()) return read.Fail("farm.drives", "must be a list");
    std::set<std::string> names;
    for (Json::ArrayIndex i = 0; i < drives.size(); ++i) {
        SimFarmDrive drive;
        const std::string where = "farm.drives[" + std::to_string(i) + "]";
        if (!read.Drive(drives[i], where, drive)) return false;
        // insert reports false in second when the name is already there; the comparison is
        // case-sensitive.
        if (!names.insert(drive.name).second)
            return read.Fail(where + ".name", "\"" + drive.name + "\" is used twice");
        // The default follows the position in the list: entry 0 becomes disk4, entry 2 becomes
        // disk6.
        if (drive.bsdName.empty()) drive.bsdName = "disk" + std::to_string(4 + i);
        result.drives.push_back(std::move(drive));
    }
    farm = std::move(result);
    return true;
}

bool LoadSimFarm(const std::string& path, SimFarm& farm, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the farm file " + path;
        return false;
    }
    std::ostringstream text;
    // An empty file merely sets the fail bit of text; str() still returns an empty string, and the
    // parser decides on it.
    text << file.rdbuf();
    return ParseSimFarm(text.str(), farm, error);
}
