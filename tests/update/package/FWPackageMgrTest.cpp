/*
 * Checks how firmware packages are unpacked and searched. The extraction tests build a zip archive
 * in a temporary folder, run ExtractZipFiles on it and compare the result, the list of written
 * paths, the log and the files on disk, because a refused archive must also leave no trace. The
 * PackageSearch tests encrypt a descriptor and a zip of firmware files under one key and let
 * FWBinarySearch go from descriptor to archive to the drive's file. The tests need a shell with
 * zip and python3.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/container/RDSKFileEncryptor.h"
#include "support/text/StringUtils.h"
#include "support/text/TextConversion.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"
#include "update/FileDownloader.h"
#include "update/package/FWPackageMgr.h"

// Archives are made by the zip command and by Python's zipfile, never by our code.

namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Runs a Python snippet with Z bound to zipfile.
void Python(const std::string& code) {
    // One script per process: test cases run in parallel processes.
    std::string path = std::string(::testing::TempDir()) + "/mkzip-" + std::to_string(::getpid()) + ".py";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(path) << "import zipfile as Z, sys\n" << code << "\n";
    // A failed ASSERT here marks the test as failed but leaves this helper alone; the calling test
    // goes on.
    ASSERT_EQ(Shell("python3 " + path), 0);
}

std::wstring W(const std::string& path) {
    std::wstring wide;
    ToWidePath(path, wide);
    return wide;
}

// Lets the tests compare results with the narrow paths TempDir gives.
std::vector<std::string> Narrow(const std::vector<std::wstring>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(ToNarrowString(p));
    return out;
}

}  // namespace

TEST(FWPackageMgr, ExtractsArchiveMadeByZipWithFoldersAt0755) {
    TempDir dir;
    ASSERT_EQ(Shell("cd " + dir.Path() + " && mkdir -p src/sub && chmod 0700 src/sub && printf abc > src/sub/f.bin"
                  " && printf xyz > src/top.txt && cd src && zip -qr ../a.zip sub top.txt"), 0);
    ASSERT_EQ(Shell("mkdir " + dir.File("out")), 0);
    std::vector<std::wstring> paths;
    ASSERT_TRUE(FWPackageMgr::ExtractZipFiles(W(dir.File("a.zip")), W(dir.File("out")), paths));
    // The folder sub gets no path of its own in the list; files alone are reported.
    EXPECT_EQ(Narrow(paths), (std::vector<std::string>{dir.File("out/sub/f.bin"), dir.File("out/top.txt")}));
    EXPECT_EQ(dir.Read("out/sub/f.bin"), "abc");
    EXPECT_EQ(dir.Read("out/top.txt"), "xyz");
    struct stat info;
    ASSERT_EQ(::stat(dir.File("out/sub").c_str(), &info), 0);
    // The source folder was set to 0700 before zipping, so 0755 shows that the mode stored in the
    // archive is not taken over. The mask drops the file type bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(FWPackageMgr, UnsafeEntriesAreRefusedWithNothingWritten) {
    struct Case {
        const char* what;
        const char* entry;  // Python statements adding the bad entry to archive z
    };
    // For the links, the upper 16 bits of external_attr hold the Unix mode, where 0o120000 marks a
    // symbolic link, and the entry's data is the link's target.
    const Case cases[] = {
        {"climbs out", "z.writestr('../evil.txt', 'x')"},
        {"climbs out deeper", "z.writestr('a/../../evil.txt', 'x')"},
        {"absolute name", "i = Z.ZipInfo('x')\ni.filename = '/tmp/evil.txt'\nz.writestr(i, 'x')"},
        {"symbolic link", "i = Z.ZipInfo('link')\ni.external_attr = 0o120777 << 16\nz.writestr(i, '/etc')"},
        {"symbolic link in a folder", "i = Z.ZipInfo('d/link')\ni.external_attr = 0o120755 << 16\nz.writestr(i, '..')"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(Shell("mkdir " + dir.File("out")), 0);
        // The bad entry sits between two good ones. If entries were checked one at a time while
        // writing, good.txt would already be on disk when the bad one is met.
        Python("z = Z.ZipFile('" + dir.File("bad.zip") + "', 'w')\nz.writestr('good.txt', 'ok')\n" + c.entry +
               "\nz.writestr('after.txt', 'ok')\nz.close()");
        ScopedCapturingLogger logger;
        std::vector<std::wstring> paths;
        EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("bad.zip")), W(dir.File("out")), paths)) << c.what;
        EXPECT_TRUE(paths.empty()) << c.what;
        EXPECT_FALSE(dir.Exists("out/good.txt")) << c.what;
        // Both climbing names lead from out to its parent, which is this test's own folder:
        // a/../../evil.txt goes down one level and up two.
        EXPECT_FALSE(dir.Exists("evil.txt")) << c.what;
        EXPECT_FALSE(dir.Exists("out/link")) << c.what;
        EXPECT_FALSE(dir.Exists("out/d")) << c.what;
    }
}

// The central directory and the walk through the entries each refuse what
// the other lets pass, so each check is shown to work alone:
// - backslashes climbing out (an archive made on a system that separates
//   with them): only the stored bytes in the central directory show them;
// - a name whose bytes are no text in the archive's encoding: the walk gets
//   no usable name for it, while the stored bytes climb nowhere.
TEST(FWPackageMgr, EachNameCheckRefusesWhatOnlyItSees) {
    struct Case {
        const char* what;
        const char* build;  // Python statements writing archive p
        bool byDirectory;   // refused by the central-directory pass
    };
    // Backslashes are escaped twice, for C++ and for Python, so four here become one in the stored
    // name. In the last case flag 0x800 declares the name as UTF-8, and the replacement bytes are
    // then patched into the finished file. They are as long as XY.bin, six bytes, so the offsets
    // in the archive stay valid.
    const Case cases[] = {
        {"backslashes in a Unix archive",
         "z = Z.ZipFile(p, 'w')\nz.writestr('good.txt', 'ok')\nz.writestr('a\\\\..\\\\..\\\\evil.txt', 'x')\nz.close()",
         true},
        {"backslashes in a DOS archive",
         "z = Z.ZipFile(p, 'w')\nz.writestr('good.txt', 'ok')\ni = Z.ZipInfo('..\\\\evil.txt')\ni.create_system = 0\n"
         "z.writestr(i, 'x')\nz.close()",
         true},
        {"name that is no UTF-8",
         "z = Z.ZipFile(p, 'w')\nz.writestr('good.txt', 'ok')\ni = Z.ZipInfo('XY.bin')\ni.flag_bits |= 0x800\n"
         "z.writestr(i, 'x')\nz.close()\nb = open(p, 'rb').read().replace(b'XY.bin', b'\\xff\\xfe.bin')\n"
         "open(p, 'wb').write(b)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(Shell("mkdir " + dir.File("out")), 0);
        Python("p = '" + dir.File("bad.zip") + "'\n" + c.build);
        ScopedCapturingLogger logger;
        std::vector<std::wstring> paths;
        EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("bad.zip")), W(dir.File("out")), paths));
        EXPECT_TRUE(logger->Contains("Refused zip entry :"));
        // Both passes log a refused entry, but the line about the directory comes from the first
        // pass alone. For the name that is no UTF-8 its absence proves that the directory pass let
        // the archive through and the walk stopped it.
        EXPECT_EQ(logger->Contains("Refused zip archive: unreadable directory"), c.byDirectory);
        EXPECT_TRUE(paths.empty());
        EXPECT_FALSE(dir.Exists("out/good.txt"));
        EXPECT_FALSE(dir.Exists("evil.txt"));
    }
}

// A second entry of a name already stored would replace the first without
// a word: the archive is refused before anything is written.
TEST(FWPackageMgr, DuplicateNamesAreRefused) {
    TempDir dir;
    ASSERT_EQ(Shell("mkdir " + dir.File("out")), 0);
    // Python's zipfile warns when a name is added twice, so warnings are silenced to keep the test
    // output quiet.
    Python("import warnings\nwarnings.simplefilter('ignore')\nz = Z.ZipFile('" + dir.File("dup.zip") +
           "', 'w')\nz.writestr('fw.bin', 'first')\nz.writestr('other.txt', 'o')\nz.writestr('fw.bin', 'second')\n"
           "z.close()");
    ScopedCapturingLogger logger;
    std::vector<std::wstring> paths;
    EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("dup.zip")), W(dir.File("out")), paths));
    EXPECT_TRUE(logger->Contains("Refused zip entry (duplicate name) :fw.bin"));
    EXPECT_FALSE(dir.Exists("out/fw.bin"));
    EXPECT_TRUE(paths.empty());
}

// A small archive that unpacks past the download cap (a few hundred KiB of
// deflated zeros) is refused once the cap is reached; what it wrote stays
// below the cap and its last file is removed.
TEST(FWPackageMgr, UnpackingStopsAtTheCap) {
    TempDir dir;
    ASSERT_EQ(Shell("mkdir " + dir.File("out")), 0);
    const uint64_t cap = FileDownloader::kMaxDownloadBytes;
    // Whole MiB in the cap plus one block exceeds it whatever its value: a cap of 10 or 10.5 MiB
    // would give 11 blocks. force_zip64 is set because the size is unknown when the entry is
    // opened and may pass what plain zip headers hold.
    Python("z = Z.ZipFile('" + dir.File("bomb.zip") + "', 'w', Z.ZIP_DEFLATED)\nz.writestr('small.bin', b'1' * 1000)\n"
           "with z.open('zeros.bin', 'w', force_zip64=True) as f:\n"
           "    block = bytes(1 << 20)\n"
           "    for _ in range(" + std::to_string(cap / (1 << 20) + 1) + "):\n        f.write(block)\n"
           "z.close()");
    // Makes sure the archive itself is small, so that the refusal must come from counting unpacked
    // bytes.
    ASSERT_LT(std::filesystem::file_size(dir.File("bomb.zip")), 2u * 1024 * 1024);
    ScopedCapturingLogger logger;
    std::vector<std::wstring> paths;
    EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("bomb.zip")), W(dir.File("out")), paths));
    EXPECT_TRUE(logger->Contains("unpacks to more than " + std::to_string(cap) + " bytes"));
    EXPECT_FALSE(dir.Exists("out/zeros.bin"));
}

TEST(FWPackageMgr, ExtractionFailures) {
    TempDir dir;
    ASSERT_EQ(Shell("mkdir " + dir.File("out")), 0);
    // Python writes no entry for the folder missing, and extraction does not create it on its own,
    // so the second file cannot be opened. The archive made by zip -r does carry its folder
    // entries.
    Python("z = Z.ZipFile('" + dir.File("nodir.zip") + "', 'w')\nz.writestr('one.txt', '1')\n"
           "z.writestr('missing/f.txt', 'x')\nz.close()\n"
           "Z.ZipFile('" + dir.File("empty.zip") + "', 'w').close()");
    ScopedCapturingLogger logger;
    std::vector<std::wstring> paths;
    EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("nodir.zip")), W(dir.File("out")), paths));
    EXPECT_TRUE(logger->Contains("Can not create file :" + dir.File("out/missing/f.txt")));
    EXPECT_EQ(Narrow(paths), std::vector<std::string>{dir.File("out/one.txt")});  // written before stays

    // The list still holds one.txt from the call before. An archive without entries counts as a
    // failure, just like one that does not exist.
    paths.clear();
    EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("empty.zip")), W(dir.File("out")), paths));
    EXPECT_FALSE(FWPackageMgr::ExtractZipFiles(W(dir.File("none.zip")), W(dir.File("out")), paths));
    EXPECT_TRUE(logger->Contains("Can not open file"));
}

TEST(FWPackageMgr, BaseNamesCompareExactly) {
    // The near misses come first: a comparison by ending would return XDSRD.enc, one by beginning
    // DSRD.enc.old. Without a match the result is an empty path.
    std::vector<std::wstring> paths = {L"/d/XDSRD.enc", L"/d/DSRD.enc.old", L"/d/sub/DSRD.enc"};
    EXPECT_EQ(FWPackageMgr::FindByBaseName(paths, "DSRD.enc"), L"/d/sub/DSRD.enc");
    EXPECT_EQ(FWPackageMgr::FindByBaseName(paths, "SRD.enc"), L"");
}

// Builds a complete package for each test: DSRD.enc and FW_PKG.enc in pkg, encrypted with the same
// 32-byte key. The archive holds .enc names where the descriptor says .bin, so a search has to
// convert the name before it looks for the file. The XFW_ decoy comes before the real K2 file and
// would be returned by a comparison of name endings.
class PackageSearch : public ::testing::Test {
protected:
    void SetUp() override {
        key.assign(32, 0);
        // Gives 32 different bytes from 1 to 31 * 7 + 1 = 218, with no overflow of a byte.
        for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
        keyText = Base64Encode(key);
        ASSERT_EQ(Shell("mkdir -p " + dir.File("pkg")), 0);
        // The firmware files, one per drive code, in a plain zip made by Python.
        Python("z = Z.ZipFile('" + dir.File("fw.zip") + "', 'w')\n"
               "z.writestr('FW_ABCDEFK1_01.enc', b'firmware-K1')\n"
               "z.writestr('XFW_ABCDEFK2_01.enc', b'decoy')\n"
               "z.writestr('FW_ABCDEFK2_01.enc', b'firmware-K2')\nz.close()");
        const std::string descriptor =
            "<SSD>\r\n<MOD>ALL</MOD>\r\n<CURFW>all</CURFW>\r\n<NEWFW>NF02</NEWFW>\r\n"
            "<IFW>FW_ABCDEFK1_01.bin</IFW>\r\n<IFW>FW_ABCDEFK2_01.bin</IFW>\r\n</SSD>\r\n@\r\n";
        RDSKFileEncryptor encryptor;
        ASSERT_TRUE(encryptor.EncryptBufferToFile(W(dir.File("pkg/DSRD.enc")),
                                                  reinterpret_cast<const uint8_t*>(descriptor.data()),
                                                  descriptor.size(), key.data(), 32));
        // The target comes first and the source second.
        ASSERT_TRUE(encryptor.EncryptFileToFile(W(dir.File("pkg/FW_PKG.enc")), W(dir.File("fw.zip")),
                                                key.data(), 32));
    }

    bool Search(const std::string& code, const std::string& keyBase64, std::wstring& path,
                std::vector<std::wstring> others = {}) {
        // An empty list stands for the usual archive, so the case of a package without one has to
        // call FWBinarySearch directly.
        if (others.empty()) others = {W(dir.File("pkg/FW_PKG.enc"))};
        Package_DSRD reader(code, "Disk M40", "K2A1");
        EXPECT_EQ(reader.GetDescriptorFileName(), "DSRD.enc");
        return reader.FWBinarySearch(path, dir.File("pkg/DSRD.enc"), keyBase64, others);
    }

    // A new fixture object, and with it a new folder, is made for each test. This matters because
    // a successful search deletes the package it was given.
    TempDir dir;
    std::vector<uint8_t> key;
    std::string keyText;
};

TEST_F(PackageSearch, FindsTheDrivesFirmwareAndCleansUp) {
    ScopedCapturingLogger logger;
    std::wstring path;
    ASSERT_TRUE(Search("K2", keyText, path));
    EXPECT_EQ(ToNarrowString(path), dir.File("pkg/FW_ABCDEFK2_01.enc"));
    EXPECT_EQ(dir.Read("pkg/FW_ABCDEFK2_01.enc"), "firmware-K2");
    // The descriptor, the encrypted archive and its decrypted zip must all be gone, leaving the
    // drive's file.
    EXPECT_FALSE(dir.Exists("pkg/DSRD.enc"));
    EXPECT_FALSE(dir.Exists("pkg/FW_PKG.enc"));
    EXPECT_FALSE(dir.Exists("pkg/FW_PKG.zip"));
    // The key must not reach the log, neither as raw bytes nor in its Base64 form.
    EXPECT_FALSE(logger->ContainsSecret(std::string(key.begin(), key.end())));
    EXPECT_FALSE(logger->Contains(keyText));
}

TEST_F(PackageSearch, DriveCodeNoFileCarriesIsNotFound) {
    ScopedCapturingLogger logger;
    std::wstring path;
    // The descriptor's record fits this drive, so the search fails later, when no file name
    // carries K7.
    EXPECT_FALSE(Search("K7", keyText, path));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(logger->Contains("Not found FW binary"));
}

TEST_F(PackageSearch, WrongKeyFailsAtTheDescriptor) {
    // The second round reuses the same package, which works because a failed decryption leaves
    // both files in place. The logger is new in each round, so messages of the first cannot
    // satisfy the checks of the second.
    for (const std::string& wrong : {Base64Encode(std::vector<uint8_t>(32, 0x55)), std::string("c2hvcnQ=")}) {
        ScopedCapturingLogger logger;
        std::wstring path;
        EXPECT_FALSE(Search("K2", wrong, path));
        EXPECT_TRUE(logger->Contains("Failed to decrypt DSRD.xml"));
        EXPECT_TRUE(logger->Contains("DSRD decode is failed"));
        EXPECT_TRUE(dir.Exists("pkg/FW_PKG.enc"));  // archive untouched
        EXPECT_TRUE(dir.Exists("pkg/DSRD.enc"));
    }
}

TEST_F(PackageSearch, PackageWithOnlyTheDescriptorFails) {
    ScopedCapturingLogger logger;
    std::wstring path;
    Package_DSRD reader("K2", "Disk M40", "K2A1");
    // The same call is made twice on purpose. SetUp has created the descriptor, so the logged
    // message that it does not exist shows that the first call removed it although it failed,
    // unlike after a wrong key.
    EXPECT_FALSE(reader.FWBinarySearch(path, dir.File("pkg/DSRD.enc"), keyText, {}));
    EXPECT_FALSE(reader.FWBinarySearch(path, dir.File("pkg/DSRD.enc"), keyText, {}));
    EXPECT_TRUE(logger->Contains("DSRD file is not exist : " + dir.File("pkg/DSRD.enc")));
}
