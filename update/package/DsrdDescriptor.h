#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The firmware package descriptor: a CR LF line format of drive records that
// says which firmware file of a package fits which drive. Read with our own
// line reader; every value is cut to the size of its field.

struct DsrdFileItem {
    int32_t kind = 0;  // 1 IFW, 2 MFW, 3 AFW
    std::string name;
};

struct DsrdDeviceRecord {
    std::string SN;
    std::string MOD;
    std::string CURFW;
    std::string NEWFW;
    std::vector<DsrdFileItem> fileItems;
};

struct DsrdFirmwareFile {
    int32_t kind = 0;  // 1 or 2
    std::string name;  // the encrypted file name (".enc")
};

struct DsrdCandidate {
    std::string NEWFW;
    std::string CURFW;
    std::string MOD;
    std::vector<DsrdFirmwareFile> firmwareFiles;
};

struct DsrdSelection {
    std::string NEWFW;
    std::string CURFW;
    std::string MOD;
    std::vector<DsrdFirmwareFile> firmwareFiles;
};

constexpr size_t kDsrdSerialSize = 20;
constexpr size_t kDsrdModelSize = 40;
constexpr size_t kDsrdVersionSize = 8;
constexpr size_t kDsrdFileNameSize = 127;
constexpr size_t kDsrdMaxLine = 159;

class DsrdDescriptor {
public:
    // Reading form.
    explicit DsrdDescriptor(const std::wstring& descriptorPath);
    // Selection form.
    DsrdDescriptor(const std::vector<DsrdCandidate>& candidates, const std::string& modelName,
                   const std::string& firmwareVersion, const std::string& driveCode);

    // Appends the records of the plain text; never reads past length. Always true.
    bool Parse(const char* text, size_t length);

    // Records to candidates; false when there is no record.
    bool BuildCandidates(std::vector<DsrdCandidate>& candidates) const;

    // The last candidate that fits the drive's model and firmware becomes the selection.
    void SelectRecord();

    // The first firmware file of the selection whose name carries the drive
    // code as its 10th and 11th characters; empty when none.
    std::string FindFirmwareFile() const;

    const std::vector<DsrdDeviceRecord>& Records() const { return m_records; }
    const DsrdSelection& Selection() const { return m_selection; }

    // The item's name up to its first ".bin", then ".enc"; empty when the name
    // is empty before ".bin".
    static std::string EncryptedFileName(const std::string& itemName);

private:
    std::vector<DsrdDeviceRecord> m_records;
    std::wstring m_descriptorPath;
    DsrdSelection m_selection;
    std::vector<DsrdCandidate> m_candidates;
    std::string m_modelName;
    std::string m_firmwareVersion;
    std::string m_driveCode;
};
