/*
 * Creates the folder with mkdtemp and keeps its path, from which the file helpers build theirs.
 * HOME belongs to the whole process, so objects that redirect it must be destroyed in reverse
 * order of creation.
 */
#include "tests/common/TempDir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/text/TextConversion.h"

TempDir::TempDir(bool asHome) : m_asHome(asHome) {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset and gives /tmp/rdsk-test-XXXXXX.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rdsk-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
    if (m_asHome) {
        const char* home = getenv("HOME");
        // Lets the destructor tell an unset HOME from an empty one.
        m_hadHome = home != nullptr;
        if (home) m_oldHome = home;
        setenv("HOME", m_path.c_str(), 1);
    }
}

TempDir::~TempDir() {
    if (m_asHome) {
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
    }
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::wstring TempDir::WidePath() const {
    std::wstring wide;
    ToWidePath(m_path, wide);
    return wide;
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, just like an empty one; Exists tells them apart.
std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool TempDir::Exists(const std::string& name) const {
    return std::filesystem::exists(File(name));
}
