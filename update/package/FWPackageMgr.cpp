#include "update/package/FWPackageMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "support/container/RDSKFileEncryptor.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"

namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// An entry name that stays inside the target folder: relative, no ".."
// component, no NUL.
bool SafeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

bool IsSymlinkEntry(const wxZipEntry& entry) {
    unsigned mode = (entry.GetExternalAttributes() >> 16) & 0170000u;
    return mode == 0120000u;
}

void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FWPackageMgr::ExtractZipFiles(const std::wstring& zipPath, const std::wstring& targetFolder,
                                   std::vector<std::wstring>& paths) {
    const char* const module = "FWPackageMgr";
    std::string narrowZip, folder;
    if (!ToNarrowPath(zipPath, narrowZip) || !ToNarrowPath(targetFolder, folder)) {
        RDSK_LOG(module, LOG_ERROR, "Can not open file");
        return false;
    }
    // First walk: every entry must be safe before anything is written.
    size_t entries = 0;
    {
        wxFFileInputStream file(wxString::FromUTF8(narrowZip.c_str()));
        if (!file.IsOk()) {
            RDSK_LOG(module, LOG_ERROR, "Can not open file");
            return false;
        }
        wxZipInputStream zip(file);
        std::unique_ptr<wxZipEntry> entry;
        while (entry.reset(zip.GetNextEntry()), entry) {
            // The raw stored name: the toolkit's own form drops a leading "/".
            std::string name = entry->GetInternalName().utf8_string();
            if (!SafeEntryName(name) || IsSymlinkEntry(*entry)) {
                RDSK_LOG(module, LOG_ERROR, "Refused zip entry :" << name);
                return false;
            }
            ++entries;
        }
    }
    if (entries == 0) return false;

    wxFFileInputStream file(wxString::FromUTF8(narrowZip.c_str()));
    if (!file.IsOk()) {
        RDSK_LOG(module, LOG_ERROR, "Can not open file");
        return false;
    }
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    while (entry.reset(zip.GetNextEntry()), entry) {
        std::string name = entry->GetName(wxPATH_UNIX).utf8_string();
        std::string target = folder + "/" + name;
        if (entry->IsDir()) {
            while (target.size() > 1 && target.back() == '/') target.pop_back();
            MakeFolders(target);
            continue;
        }
        if (!zip.OpenEntry(*entry)) {
            RDSK_LOG(module, LOG_ERROR, "Can not read zip entry :" << name);
            return false;
        }
        UniqueFile out(std::fopen(target.c_str(), "wb"));
        if (!out) {
            RDSK_LOG(module, LOG_ERROR, "Can not create file :" << target);
            return false;
        }
        char buffer[65536];
        bool failed = false;
        while (!zip.Eof()) {
            zip.Read(buffer, sizeof buffer);
            size_t count = zip.LastRead();
            if (count > 0 && std::fwrite(buffer, 1, count, out.get()) != count) failed = true;
            if (count == 0) break;
        }
        if (zip.GetLastError() != wxSTREAM_EOF && zip.GetLastError() != wxSTREAM_NO_ERROR) {
            RDSK_LOG(module, LOG_ERROR, "Can not read zip entry :" << name);
            return false;
        }
        if (std::fclose(out.release()) != 0 || failed) {
            RDSK_LOG(module, LOG_ERROR, "Can not create file :" << target);
            return false;
        }
        std::wstring wide;
        ToWidePath(target, wide);
        paths.push_back(wide);
    }
    return true;
}

std::wstring FWPackageMgr::FindByBaseName(const std::vector<std::wstring>& paths,
                                          const std::string& name) {
    for (const std::wstring& path : paths) {
        std::string narrow;
        if (ToNarrowPath(path, narrow) && BaseName(narrow) == name) return path;
    }
    return std::wstring();
}

bool Package_DSRD::DecodeDSRD(const std::wstring& descriptorPath, const uint8_t* key,
                              uint32_t keyLength, DsrdDescriptor& descriptor,
                              std::vector<DsrdCandidate>& candidates) {
    RDSKFileEncryptor encryptor;
    std::vector<uint8_t> plain;
    uint32_t plainLength = 0;
    if (!encryptor.DecryptFileToBuffer(plain, plainLength, key, keyLength, descriptorPath)) {
        RDSK_LOG("Package_DSRD", LOG_ERROR, "Failed to decrypt DSRD.xml");
        return false;
    }
    descriptor.Parse(reinterpret_cast<const char*>(plain.data()), plainLength);
    SecureWipe(plain.data(), plain.size());
    return descriptor.BuildCandidates(candidates);
}

bool Package_DSRD::FWBinarySearch(std::wstring& firmwarePath, const std::string& descriptorPath,
                                  const std::string& packageKey,
                                  const std::vector<std::wstring>& otherFiles) {
    const char* const module = "Package_DSRD";
    if (!Exists(descriptorPath)) {
        RDSK_LOG(module, LOG_ERROR, "DSRD file is not exist : " << descriptorPath);
        return false;
    }
    std::vector<uint8_t> key;
    Base64Decode(packageKey, key);
    struct Wipe {
        std::vector<uint8_t>& bytes;
        ~Wipe() { SecureWipe(bytes.data(), bytes.size()); }
    } wipeKey{key};
    const uint32_t keyLength = static_cast<uint32_t>(key.size());

    std::wstring wideDescriptor;
    ToWidePath(descriptorPath, wideDescriptor);
    DsrdDescriptor reader(wideDescriptor);
    std::vector<DsrdCandidate> candidates;
    if (!DecodeDSRD(wideDescriptor, key.data(), keyLength, reader, candidates)) {
        RDSK_LOG(module, LOG_ERROR, "DSRD decode is failed");
        return false;
    }
    if (::unlink(descriptorPath.c_str()) != 0) RDSK_LOG(module, LOG_ERROR, "DSRD file is not deleted");

    DsrdDescriptor chooser(candidates, m_modelName, m_firmwareVersion, m_driveCode);
    chooser.SelectRecord();

    if (otherFiles.empty()) {
        RDSK_LOG(module, LOG_ERROR, "No firmware archive in the package");
        return false;
    }
    std::string archive;
    if (!ToNarrowPath(otherFiles.front(), archive) || !Exists(archive)) {
        RDSK_LOG(module, LOG_ERROR, "File is not exist : " << archive);
        return false;
    }
    size_t enc = archive.rfind(".enc");
    std::string plainArchive = (enc == std::string::npos ? archive : archive.substr(0, enc)) + ".zip";
    std::wstring widePlain;
    ToWidePath(plainArchive, widePlain);
    RDSKFileEncryptor encryptor;
    if (!encryptor.DecryptFileToFile(widePlain, otherFiles.front(), key.data(), keyLength)) {
        RDSK_LOG(module, LOG_ERROR, "Failed to decrypt FW enc file");
        return false;
    }
    if (!Exists(plainArchive)) {
        RDSK_LOG(module, LOG_ERROR, "File is not exist : " << plainArchive);
        return false;
    }
    if (::unlink(archive.c_str()) != 0) RDSK_LOG(module, LOG_ERROR, "Enc file is not deleted : " << archive);

    size_t slash = descriptorPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : descriptorPath.substr(0, slash);
    std::wstring wideFolder;
    ToWidePath(folder, wideFolder);
    std::vector<std::wstring> unpacked;
    if (!ExtractZipFiles(widePlain, wideFolder, unpacked)) {
        RDSK_LOG(module, LOG_ERROR, "Failed to extract FW zip files");
        return false;
    }
    if (::unlink(plainArchive.c_str()) != 0)
        RDSK_LOG(module, LOG_ERROR, "Zip file is not deleted : " << plainArchive);

    std::string chosen = chooser.FindFirmwareFile();
    if (chosen.empty()) {
        RDSK_LOG(module, LOG_ERROR, "Not found FW binary");
        return false;
    }
    std::wstring found = FindByBaseName(unpacked, chosen);
    if (!found.empty()) firmwarePath = found;
    return true;
}
