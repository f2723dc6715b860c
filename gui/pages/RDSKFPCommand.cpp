/*
 * Builds the JSON text of the three fingerprint commands. Each Make function fills in only the
 * command's own data, and Write puts the shared envelope around it and serializes it, so the
 * envelope's shape is kept in one place.
 */
#include "gui/pages/RDSKFPCommand.h"

#include <json/json.h>

#include "command/logic/BLCommand.h"

namespace {

std::string Write(int32_t commandId, const Json::Value& data) {
    Json::Value root;
    root["CommandDetails"]["CommandID"] = commandId;
    root["CommandDetails"]["CommandData"] = data;
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write the message on one line, without added whitespace.
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

}  // namespace

std::string MakeStartScanFPCommand(uint8_t slot) {
    Json::Value data;
    data["FPIndex"] = static_cast<int>(slot);
    data["timeout"] = 0;
    return Write(CMD_START_SCAN_FP, data);
}

std::string MakeFPStatusCommand() {
    Json::Value data;
    data["timeout"] = 0;
    return Write(CMD_GET_FP_STATUS, data);
}

std::string MakeSetFPInfoCommand(uint8_t slot, const std::string& utf8Name) {
    Json::Value data;
    data["FPName"] = utf8Name;
    data["FPIndex"] = static_cast<int>(slot);
    data["timeout"] = 0;
    return Write(CMD_SET_FP_INFO, data);
}
