#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/package/DsrdDescriptor.h"

// Reads a downloaded firmware package: the encrypted descriptor picks the
// drive's record, the encrypted firmware archive is unpacked, and the path of
// the firmware file that serves the drive is returned (still encrypted).
class FWPackageMgr {
public:
    FWPackageMgr(const std::string& driveCode, const std::string& modelName,
                 const std::string& firmwareVersion)
        : m_driveCode(driveCode), m_modelName(modelName), m_firmwareVersion(firmwareVersion) {}
    virtual ~FWPackageMgr() = default;

    virtual bool FWBinarySearch(std::wstring& firmwarePath, const std::string& descriptorPath,
                                const std::string& packageKey,
                                const std::vector<std::wstring>& otherFiles) = 0;
    virtual std::string GetDescriptorFileName() const = 0;

    // Unpacks every entry of the zip archive below the target folder and
    // appends the written file paths. Archives with absolute names, names
    // that climb out with "..", or symbolic links are refused before anything
    // is written. Folders are made with 0755.
    static bool ExtractZipFiles(const std::wstring& zipPath, const std::wstring& targetFolder,
                                std::vector<std::wstring>& paths);

    // The first path whose last component is exactly the name; empty when none.
    static std::wstring FindByBaseName(const std::vector<std::wstring>& paths, const std::string& name);

protected:
    std::string m_driveCode;
    std::string m_modelName;
    std::string m_firmwareVersion;
};

class Package_DSRD : public FWPackageMgr {
public:
    Package_DSRD(const std::string& driveCode, const std::string& modelName,
                 const std::string& firmwareVersion)
        : FWPackageMgr(driveCode, modelName, firmwareVersion), m_descriptorFileName("DSRD.enc") {}
    ~Package_DSRD() override = default;

    bool FWBinarySearch(std::wstring& firmwarePath, const std::string& descriptorPath,
                        const std::string& packageKey,
                        const std::vector<std::wstring>& otherFiles) override;
    std::string GetDescriptorFileName() const override { return m_descriptorFileName; }

    bool DecodeDSRD(const std::wstring& descriptorPath, const uint8_t* key, uint32_t keyLength,
                    DsrdDescriptor& descriptor, std::vector<DsrdCandidate>& candidates);

private:
    std::string m_descriptorFileName;
};
