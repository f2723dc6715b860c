/*
 * Turns a downloaded firmware package into the path of one firmware file for the drive. The search
 * decrypts the descriptor in memory, lets a second descriptor object choose the record for this
 * drive, decrypts the archive to a zip beside the encrypted one, unpacks that zip into the
 * descriptor's folder and looks the chosen name up among the written paths. The steps must run in
 * this order, because each input is deleted once it has been used. A second call with the same
 * descriptor path therefore normally stops at the existence check. The zip helpers decide whether
 * an archive may be unpacked at all before its first byte reaches the disk.
 */
#include "update/package/FWPackageMgr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "support/container/RDSKFileEncryptor.h"
#include "support/crypto/SecureWipe.h"
#include "support/logging/LogMacros.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "update/FileDownloader.h"

namespace {

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Any lstat
// failure, a denied folder included, counts as absent.
bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// An entry name that stays inside the target folder: relative, no ".."
// component, no NUL.
bool SafeEntryName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // Each component is compared as a whole: "a/../b" is refused at its second component, while
    // "a..b" passes. The "<=" gives a trailing slash one last, empty component, which is harmless,
    // and end + 1 then steps past the size and ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Little-endian read that starts at the highest byte, so the bytes 50 4b 01 02 become 0x02014b50.
// With more than 4 bytes the upper ones would be shifted out.
uint32_t Le(const unsigned char* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// A name that stays inside the target folder whichever separator a reader
// takes: no leading "/" or "\\", no ".." component between either.
bool SafeRawName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Reads the archive's central directory, which holds what the toolkit's
// stream does not show: the names as stored and the entries' file types.
// True, with the entry count, when it was read and every entry is a safe
// name and no symbolic link.
bool ReadCentralDirectory(std::FILE* file, size_t& entries);

bool CentralDirectoryIsSafe(const std::string& path, size_t& entries) {
    const char* const module = "FWPackageMgr";
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    // The seek to the end is part of the contract with ReadCentralDirectory, which takes the file
    // size from the current position.
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) {
        RDSK_LOG(module, LOG_ERROR, "Can not open file");
        return false;
    }
    if (!ReadCentralDirectory(file.get(), entries)) {
        RDSK_LOG(module, LOG_ERROR, "Refused zip archive: unreadable directory");
        return false;
    }
    return true;
}

bool ReadCentralDirectory(std::FILE* file, size_t& entries) {
    const char* const module = "FWPackageMgr";
    // Relies on the caller having left the position at the end of the file. A failed ftell gives
    // -1 and falls out at the next check.
    const long size = std::ftell(file);
    if (size < 22) return false;
    // The end record (22 bytes and a comment of at most 65535) closes the file.
    const long tail = size < 22 + 65535 ? size : 22 + 65535;
    // Only the stretch that can hold the end record is loaded: for a file of 100000 bytes that is
    // the last 65557, read from offset 34443.
    std::vector<unsigned char> end(static_cast<size_t>(tail));
    if (std::fseek(file, size - tail, SEEK_SET) != 0 ||
        std::fread(end.data(), 1, end.size(), file) != end.size())
        return false;
    // Searches backwards from the last place where a whole 22-byte record still fits, so the fixed
    // fields read below stay inside the buffer. The signature nearest the end of the file wins.
    long at = tail - 22;
    while (at >= 0 && Le(&end[static_cast<size_t>(at)], 4) != 0x06054b50u) --at;
    if (at < 0) return false;
    const unsigned char* record = &end[static_cast<size_t>(at)];
    const uint32_t count = Le(record + 10, 2);
    const uint32_t length = Le(record + 12, 4);
    const uint32_t offset = Le(record + 16, 4);
    // All-ones fields are the zip format's sign that the real values stand in 64-bit records,
    // which this reader does not follow.
    if (count == 0xFFFFu || length == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) {
        RDSK_LOG(module, LOG_ERROR, "Refused zip archive: 64-bit directory");
        return false;
    }
    // The directory must lie inside the file. Checking this before the allocation also keeps a
    // false length from asking for more memory than the file has bytes.
    if (static_cast<long>(offset) + static_cast<long>(length) > size) return false;
    std::vector<unsigned char> directory(length);
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(directory.data(), 1, directory.size(), file) != directory.size())
        return false;
    size_t pos = 0;
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        // 46-byte header: signature, versions, flags, method, time, date,
        // CRC, sizes, name/extra/comment lengths (28, 30, 32), disk,
        // attributes (internal 36, external 38), local offset.
        if (pos + 46 > directory.size() || Le(&directory[pos], 4) != 0x02014b50u) return false;
        const size_t nameLength = Le(&directory[pos + 28], 2);
        const size_t extra = Le(&directory[pos + 30], 2);
        const size_t comment = Le(&directory[pos + 32], 2);
        const uint32_t external = Le(&directory[pos + 38], 4);
        // The three lengths are 16-bit values, so this sum cannot wrap. It must be checked before
        // the name is built from the buffer.
        if (pos + 46 + nameLength + extra + comment > directory.size()) return false;
        const std::string name(reinterpret_cast<const char*>(&directory[pos + 46]), nameLength);
        // The upper 16 bits of the external attributes hold the Unix mode and 0170000 masks its
        // file type. A link stored as 0120777 gives 0120000 and is refused; a plain file stored as
        // 0100644 gives 0100000 and passes.
        if (!SafeRawName(name) || ((external >> 16) & 0170000u) == 0120000u) {
            RDSK_LOG(module, LOG_ERROR, "Refused zip entry :" << name);
            return false;
        }
        // A second entry of one name would silently replace the first.
        if (!names.insert(name).second) {
            RDSK_LOG(module, LOG_ERROR, "Refused zip entry (duplicate name) :" << name);
            return false;
        }
        pos += 46 + nameLength + extra + comment;
    }
    // Set on success only; after a false the caller's count is unchanged.
    entries = count;
    return true;
}

// The same file type test as in the directory check, applied here to what the toolkit reports for
// the entry.
bool IsSymlinkEntry(const wxZipEntry& entry) {
    unsigned mode = (entry.GetExternalAttributes() >> 16) & 0170000u;
    return mode == 0120000u;
}

// Creates each parent in turn: "/a/b/c" makes "/a", "/a/b" and then the full path. The search
// starts at index 1 to skip a leading slash. Results of mkdir are ignored because a folder that
// already exists is the normal case.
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

// Only files are added to paths, not folders. After a false return in the writing pass, files from
// earlier entries remain on disk and their paths remain in the list.
bool FWPackageMgr::ExtractZipFiles(const std::wstring& zipPath, const std::wstring& targetFolder,
                                   std::vector<std::wstring>& paths) {
    const char* const module = "FWPackageMgr";
    std::string narrowZip, folder;
    if (!ToNarrowPath(zipPath, narrowZip) || !ToNarrowPath(targetFolder, folder)) {
        RDSK_LOG(module, LOG_ERROR, "Can not open file");
        return false;
    }
    // First the central directory, then a walk through the stream: every
    // entry must be safe, and both must see the same entries, before
    // anything is written.
    size_t directoryEntries = 0;
    if (!CentralDirectoryIsSafe(narrowZip, directoryEntries)) return false;
    size_t entries = 0;
    {
        wxFFileInputStream file(wxString::FromUTF8(narrowZip.c_str()));
        if (!file.IsOk()) {
            RDSK_LOG(module, LOG_ERROR, "Can not open file");
            return false;
        }
        wxZipInputStream zip(file);
        std::unique_ptr<wxZipEntry> entry;
        // The caller owns the entry that GetNextEntry returns, so reset frees the previous one;
        // the comma then makes the loop test the new pointer.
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
    // GetNextEntry gives null at the end and also on an error, so a walk that broke off early
    // shows up here as a lower count.
    if (entries != directoryEntries) {
        RDSK_LOG(module, LOG_ERROR, "Refused zip archive: entries differ from its directory");
        return false;
    }

    // The first walk has used up its stream, so the writing pass opens the archive anew.
    wxFFileInputStream file(wxString::FromUTF8(narrowZip.c_str()));
    if (!file.IsOk()) {
        RDSK_LOG(module, LOG_ERROR, "Can not open file");
        return false;
    }
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    // What all entries together may write: a small archive must not fill
    // the disk (the same cap as a download).
    uint64_t written = 0;
    while (entry.reset(zip.GetNextEntry()), entry) {
        std::string name = entry->GetName(wxPATH_UNIX).utf8_string();
        std::string target = folder + "/" + name;
        // Folder names come with a trailing slash, which is stripped so that MakeFolders does not
        // create the last folder twice.
        if (entry->IsDir()) {
            while (target.size() > 1 && target.back() == '/') target.pop_back();
            MakeFolders(target);
            continue;
        }
        if (!zip.OpenEntry(*entry)) {
            RDSK_LOG(module, LOG_ERROR, "Can not read zip entry :" << name);
            return false;
        }
        // The file's folder must exist by now, from an earlier folder entry or from before; fopen
        // does not create it.
        UniqueFile out(std::fopen(target.c_str(), "wb"));
        if (!out) {
            RDSK_LOG(module, LOG_ERROR, "Can not create file :" << target);
            return false;
        }
        char buffer[65536];
        bool failed = false;
        bool tooLarge = false;
        while (!zip.Eof()) {
            zip.Read(buffer, sizeof buffer);
            size_t count = zip.LastRead();
            // Written as a subtraction so that nothing can overflow: written never exceeds the
            // cap. With a cap of 100 and 90 written, a block of 20 is more than the 10 left and is
            // refused before it reaches the file.
            if (count > FileDownloader::kMaxDownloadBytes - written) {
                tooLarge = true;
                break;
            }
            written += count;
            if (count > 0 && std::fwrite(buffer, 1, count, out.get()) != count) failed = true;
            // An empty read ends the loop even without an end-of-file state, otherwise a stream in
            // error could spin here forever.
            if (count == 0) break;
        }
        if (tooLarge) {
            RDSK_LOG(module, LOG_ERROR,
                     "Refused zip archive: unpacks to more than " << FileDownloader::kMaxDownloadBytes << " bytes");
            out.reset();
            ::unlink(target.c_str());
            return false;
        }
        // A fully read entry normally ends in wxSTREAM_EOF, so that state is not an error; others,
        // such as a read error from damaged data, are.
        if (zip.GetLastError() != wxSTREAM_EOF && zip.GetLastError() != wxSTREAM_NO_ERROR) {
            RDSK_LOG(module, LOG_ERROR, "Can not read zip entry :" << name);
            return false;
        }
        // Closing flushes the last buffered bytes, so a full disk may show only here. The fclose
        // stands first in the condition so that it runs even when an earlier write failed, and
        // release keeps the file from being closed twice.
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

// Paths that cannot be converted are skipped. When two folders hold the same file name, the one
// listed first wins.
std::wstring FWPackageMgr::FindByBaseName(const std::vector<std::wstring>& paths,
                                          const std::string& name) {
    for (const std::wstring& path : paths) {
        std::string narrow;
        if (ToNarrowPath(path, narrow) && BaseName(narrow) == name) return path;
    }
    return std::wstring();
}

// False when the decryption fails and also when the text holds no record. Records are appended to
// the descriptor, so it should come in fresh.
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
    // Must follow Parse, which reads this buffer; the records keep their text in strings of their
    // own. The wipe covers the whole buffer, not just the plainLength bytes that were parsed.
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
    // Wipes the key on every return path below. It is declared after key, so it is destroyed
    // first, while the bytes it refers to still exist.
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
    // A failed delete is only logged, since the records are already in memory.
    if (::unlink(descriptorPath.c_str()) != 0) RDSK_LOG(module, LOG_ERROR, "DSRD file is not deleted");

    // The reader held the parsed text; this second object pairs its candidates with the drive's
    // own model, firmware and code.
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
    // Cuts at the last ".enc": "/p/FW.enc" becomes "/p/FW.zip". A name without ".enc" just gets
    // ".zip" appended.
    size_t enc = archive.rfind(".enc");
    std::string plainArchive = (enc == std::string::npos ? archive : archive.substr(0, enc)) + ".zip";
    std::wstring widePlain;
    ToWidePath(plainArchive, widePlain);
    RDSKFileEncryptor encryptor;
    // The output path comes first, then the input. The archive uses the same key as the
    // descriptor.
    if (!encryptor.DecryptFileToFile(widePlain, otherFiles.front(), key.data(), keyLength)) {
        RDSK_LOG(module, LOG_ERROR, "Failed to decrypt FW enc file");
        return false;
    }
    if (!Exists(plainArchive)) {
        RDSK_LOG(module, LOG_ERROR, "File is not exist : " << plainArchive);
        return false;
    }
    // The encrypted archive goes only after the zip is known to exist.
    if (::unlink(archive.c_str()) != 0) RDSK_LOG(module, LOG_ERROR, "Enc file is not deleted : " << archive);

    // Unpacks beside the descriptor; a bare file name without a slash means the current folder.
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
    // Compares last components only, so the folder a file has inside the archive does not matter.
    std::wstring found = FindByBaseName(unpacked, chosen);
    if (!found.empty()) firmwarePath = found;
    return true;
}
