/*
 * Reads a firmware descriptor line by line and picks the firmware file that fits a drive. An
 * object made from a path collects records in Parse, and BuildCandidates turns them into
 * candidates with the names of the encrypted files. An object made from such candidates and the
 * drive's data needs SelectRecord first, because FindFirmwareFile looks only at the selection it
 * leaves.
 */
#include "update/package/DsrdDescriptor.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The value of a line "<TAG>value</TAG>": the line must begin with the exact
// opening tag; the value runs to the first "<" after it and is cut to the
// field's size. False when the line does not begin with the opening tag.
bool ValueOf(const std::string& line, const char* closingTag, size_t fieldSize,
             std::string& value) {
    // Skips the first two characters of the closing tag and puts a single "<" in front, so callers
    // pass one tag and both forms agree.
    std::string opening = std::string("<") + (closingTag + 2);
    if (line.compare(0, opening.size(), opening) != 0) return false;
    size_t start = opening.size();
    size_t end = line.find('<', start);
    if (end == std::string::npos) end = line.size();
    value = line.substr(start, std::min(end - start, fieldSize));
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

DsrdDescriptor::DsrdDescriptor(const std::wstring& descriptorPath)
    : m_descriptorPath(descriptorPath) {}

DsrdDescriptor::DsrdDescriptor(const std::vector<DsrdCandidate>& candidates,
                               const std::string& modelName, const std::string& firmwareVersion,
                               const std::string& driveCode)
    : m_candidates(candidates),
      m_modelName(modelName),
      m_firmwareVersion(firmwareVersion),
      m_driveCode(driveCode) {}

// Returns true for every input, null included; what was understood shows only in m_records. A
// record is stored when its closing SSD line is met, so one that is cut off before that line is
// lost.
bool DsrdDescriptor::Parse(const char* text, size_t length) {
    DsrdDeviceRecord current;
    size_t position = 0;
    if (text == nullptr) return true;
    while (position < length && text[position] != '\0') {
        // The line: up to CR LF within 160 characters, no NUL before it.
        size_t limit = std::min(length, position + kDsrdMaxLine + 2);
        size_t end = position;
        bool found = false;
        // Testing end + 1 keeps the look at the character after a CR inside the limit.
        while (end + 1 < limit && text[end] != '\0') {
            if (text[end] == '\r' && text[end + 1] == '\n') {
                found = true;
                break;
            }
            ++end;
        }
        // A line that is too long or lacks its CR LF ends the parse, also when it is the last one;
        // records stored before it remain.
        if (!found) break;
        std::string line(text + position, end - position);

        std::string value;
        if (line.find("</SSD>") != std::string::npos) {
            m_records.push_back(current);
            // Only the file list is emptied. The other fields keep their values into the next
            // record until a line there replaces them.
            current.fileItems.clear();
        } else if (line.find("<SSD>") != std::string::npos) {
            // start of a record: nothing to do
        } else if (line.find("</SN>") != std::string::npos) {
            if (ValueOf(line, "</SN>", kDsrdSerialSize, value)) current.SN = value;
        } else if (line.find("</MOD>") != std::string::npos) {
            if (ValueOf(line, "</MOD>", kDsrdModelSize, value)) current.MOD = value;
        } else if (line.find("</CURFW>") != std::string::npos) {
            if (ValueOf(line, "</CURFW>", kDsrdVersionSize, value)) current.CURFW = value;
        } else if (line.find("</NEWFW>") != std::string::npos) {
            if (ValueOf(line, "</NEWFW>", kDsrdVersionSize, value)) current.NEWFW = value;
        } else if (line.find("</IFW>") != std::string::npos) {
            // The kind keeps the tag the name came from: 1 for IFW, 2 for MFW and 3 for AFW.
            // BuildCandidates later passes on kinds 1 and 2 only.
            if (ValueOf(line, "</IFW>", kDsrdFileNameSize, value)) current.fileItems.push_back({1, value});
        } else if (line.find("</MFW>") != std::string::npos) {
            if (ValueOf(line, "</MFW>", kDsrdFileNameSize, value)) current.fileItems.push_back({2, value});
        } else if (line.find("</AFW>") != std::string::npos) {
            if (ValueOf(line, "</AFW>", kDsrdFileNameSize, value)) current.fileItems.push_back({3, value});
        }
        // "</PWR>" carries a power flag that no choice uses; other lines are ignored.

        if (line.find('@') != std::string::npos) break;
        position = end + 2;
    }
    return true;
}

// Replaces everything from the first ".bin" with ".enc", so "a.bin" becomes "a.enc". A name
// without ".bin" just gets ".enc" added, and one that begins with ".bin" gives an empty result,
// which BuildCandidates skips.
std::string DsrdDescriptor::EncryptedFileName(const std::string& itemName) {
    size_t bin = itemName.find(".bin");
    if (bin == 0 || itemName.empty()) return std::string();
    return itemName.substr(0, bin) + ".enc";
}

bool DsrdDescriptor::BuildCandidates(std::vector<DsrdCandidate>& candidates) const {
    for (const DsrdDeviceRecord& record : m_records) {
        DsrdCandidate candidate{record.NEWFW, record.CURFW, record.MOD, {}};
        for (const DsrdFileItem& item : record.fileItems) {
            if (item.kind != 1 && item.kind != 2) continue;
            std::string name = EncryptedFileName(item.name);
            if (name.empty()) continue;
            candidate.firmwareFiles.push_back({item.kind, name});
        }
        candidates.push_back(candidate);
    }
    // Tells whether there were records, not whether they had usable files: a record whose files
    // were all skipped still becomes a candidate.
    return !m_records.empty();
}

// The loop runs on after a fit, so the last fitting candidate wins and a later record overrides an
// earlier "ALL" one. Without a fit m_selection stays as it was.
void DsrdDescriptor::SelectRecord() {
    for (const DsrdCandidate& candidate : m_candidates) {
        bool modelFits = candidate.MOD == "ALL" || m_modelName.find(candidate.MOD) != std::string::npos;
        // CURFW is raised to upper case first, so "all" counts as "ALL" here, while MOD must be
        // written in capitals.
        std::string current = Upper(candidate.CURFW);
        bool firmwareFits = current == "ALL" || m_firmwareVersion.find(current) != std::string::npos;
        if (modelFits && firmwareFits)
            m_selection = {candidate.NEWFW, candidate.CURFW, candidate.MOD, candidate.firmwareFiles};
    }
}

std::string DsrdDescriptor::FindFirmwareFile() const {
    if (m_driveCode.size() < 2) return std::string();
    for (const DsrdFirmwareFile& file : m_selection.firmwareFiles) {
        // Characters 9 and 10 are read below, so a name needs at least 11. With drive code "AB",
        // "FIRMWARE_AB.enc" fits, and the first fitting name is returned.
        if (file.name.size() < 11) continue;
        if (file.name[9] == m_driveCode[0] && file.name[10] == m_driveCode[1]) return file.name;
    }
    return std::string();
}
