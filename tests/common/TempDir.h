#pragma once

#include <string>

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes. With asHome, HOME points at it meanwhile,
// so code that builds the user data folder from HOME writes only there.
class TempDir {
public:
    explicit TempDir(bool asHome = false);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::wstring WidePath() const;

    // Path of a name inside the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    // Writes or reads a whole file inside the folder.
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string m_path;
    bool m_asHome;
    bool m_hadHome = false;
    std::string m_oldHome;
};
