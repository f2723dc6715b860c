/*
 * Turns the handler's results, progress and drive commands into JSON text. Each builder fills a
 * Json::Value of its own and hands it to Styled, which fixes the layout for all of them. Nothing
 * is shared between calls, so they can come in any order.
 */
#include "update/UpdateMessages.h"

#include <json/json.h>

namespace {

std::string Styled(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, root);
}

}  // namespace

std::string CheckDoneMessage(int32_t result) {
    Json::Value root;
    root["CommandDetails"]["CommandData"]["Result"] = result;
    return Styled(root);
}

std::string DownloadProgressMessage(int32_t buttonIndex, int32_t percent) {
    Json::Value root;
    root["CommandDetails"]["CommandData"]["ButtonIdx"] = buttonIndex;
    root["CommandDetails"]["CommandData"]["Progress"] = percent;
    return Styled(root);
}

std::string UpdateResultMessage(int32_t buttonIndex, int32_t result) {
    Json::Value root;
    root["CommandDetails"]["CommandData"]["ButtonIdx"] = buttonIndex;
    root["CommandDetails"]["CommandData"]["Result"] = result;
    return Styled(root);
}

std::string SwUpdateReadyMessage() {
    // A default Json::Value is null, so the body is the JSON word null and not an empty object.
    return Styled(Json::Value());
}

std::string WriteCommandMessage(const UpdateWriteCommand& command, const std::string& packageKey) {
    Json::Value root;
    // The reference stays valid while CommandID is added beside it, since adding a member does not
    // move the others.
    Json::Value& data = root["CommandDetails"]["CommandData"];
    root["CommandDetails"]["CommandID"] = command.commandId;
    data["ButtonIdx"] = command.buttonIndex;
    data["DiskNumber"] = command.driveIndex;
    data["Key"] = packageKey;
    // Counts the bytes of the decoded key, not the characters of the Base64 text in "Key", which
    // is longer.
    data["KeyLength"] = 32u;
    data["FilePath"] = command.filePath;
    data["TotalCnt"] = command.total;
    data["RemainCnt"] = command.remaining;
    data["SerialNumber"] = command.serial;
    std::string text = Styled(root);
    // The document's own copy of the key goes before the document does.
    data["Key"] = "";
    return text;
}
