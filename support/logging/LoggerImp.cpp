#include "support/logging/LoggerImp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "support/text/TextConversion.h"

namespace {

const char* const kLevelNames[5] = {"VERBOSE", "DEBUG", "INFO", "ERROR", "CRITICAL"};

// Writes every byte or fails; false on an error other than an interruption.
bool WriteAll(int descriptor, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(descriptor, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The text as one line: texts from outside (a drive's model or firmware
// name) may hold control characters, and a line feed among them would start
// a forged line. A line feed at the very end is dropped (the logger ends
// every line itself); every other control character is written as \xNN.
std::string OneLine(const char* text) {
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::string escaped;
    escaped.reserve(line.size());
    for (const char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            escaped.push_back(c);
            continue;
        }
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02X", byte);
        escaped += code;
    }
    return escaped;
}

}  // namespace

LoggerImp::LoggerImp() = default;

LoggerImp::LoggerImp(const std::wstring& basePath, int minimumLevel)
    : m_minimumLevel(static_cast<uint8_t>(minimumLevel)),
      m_basePath(basePath),
      m_firstFileName(basePath + L".log"),
      m_secondFileName(basePath + L"_" + L".log") {
    if (!OpenForAppend(m_firstFileName)) return;
    if (m_writePosition <= kMaxFileSize) {
        m_currentFileName = m_firstFileName;
        return;
    }
    CloseFile();
    if (!OpenForAppend(m_secondFileName)) return;
    if (m_writePosition <= kMaxFileSize) {
        m_currentFileName = m_secondFileName;
        return;
    }
    // Both files are full: start the first one again.
    CloseFile();
    if (!RemoveFile(m_firstFileName)) return;
    if (OpenForAppend(m_firstFileName)) m_currentFileName = m_firstFileName;
}

LoggerImp::~LoggerImp() {
    try {
        CloseFile();
    } catch (...) {
    }
}

const char* LoggerImp::LevelName(unsigned level) {
    if (level >= 1 && level <= 5) return kLevelNames[level - 1];
    return "UNKNOWN";
}

std::string LoggerImp::FormatLine(const struct tm& localTime, int sourceLine, const char* function,
                                  const char* module, unsigned level, const char* text) {
    char stamp[64];
    if (strftime(stamp, sizeof stamp, "%d-%m-%Y %H:%M:%S", &localTime) == 0) stamp[0] = '\0';
    // Each field is filled to its width but never cut: a longer name pushes the rest right.
    std::ostringstream line;
    line << stamp << ' ' << std::left << std::setw(9) << LevelName(level) << std::setw(18) << module
         << std::setw(45) << function << std::setw(6) << sourceLine << OneLine(text) << '\n';
    return line.str();
}

bool LoggerImp::HasFile() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_descriptor >= 0;
}

std::wstring LoggerImp::CurrentFileName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_currentFileName;
}

bool LoggerImp::OpenForAppend(const std::wstring& name) {
    // A path that does not convert whole would name another file: open nothing.
    std::string narrow;
    if (!ToNarrowPath(name, narrow)) return false;
    // A link at the log's path would send the lines, and the mode change
    // below, to whatever file it names: only a plain file of our own is used.
    const int descriptor =
        open(narrow.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    struct stat st {};
    if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(descriptor, 0600) != 0) {
        close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    m_writePosition = static_cast<uint64_t>(st.st_size);
    m_writeFailed = false;
    return true;
}

void LoggerImp::CloseFile() {
    if (m_descriptor < 0) return;
    close(m_descriptor);
    m_descriptor = -1;
}

bool LoggerImp::RemoveFile(const std::wstring& name) {
    std::string narrow;
    if (!ToNarrowPath(name, narrow)) return false;
    return unlink(narrow.c_str()) == 0;
}

void LoggerImp::Rotate() {
    CloseFile();
    const bool onFirst = m_currentFileName.find(m_firstFileName) != std::wstring::npos;
    m_currentFileName = onFirst ? m_secondFileName : m_firstFileName;
    if (!OpenForAppend(m_currentFileName)) return;
    if (m_writePosition > kMaxFileSize) {
        CloseFile();
        if (!RemoveFile(m_currentFileName)) return;
        OpenForAppend(m_currentFileName);
    }
}

void LoggerImp::Msg(int sourceLine, const char* function, const char* module, unsigned level,
                    const char* text) {
    try {
        std::lock_guard<std::mutex> guard(m_lock);
        if (level < m_minimumLevel || m_descriptor < 0) return;
        if (!m_writeFailed && m_writePosition > kMaxFileSize) Rotate();
        if (m_descriptor < 0) return;

        const time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        const std::string line = FormatLine(local, sourceLine, function ? function : "",
                                            module ? module : "", level, text ? text : "");
        if (WriteAll(m_descriptor, line.data(), line.size()))
            m_writePosition += line.size();
        else
            m_writeFailed = true;
    } catch (...) {
        // A line that cannot be written is lost; the caller never sees it.
    }
}
