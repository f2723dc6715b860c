#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "support/logging/ILogMsg.h"

// The process-wide logger: writes lines to two files used in turn, each kept
// near 1 MiB. A logger made without a base path opens no file and drops every
// line.
class LoggerImp : public ILogMsg {
public:
    static constexpr uint64_t kMaxFileSize = 1048576;

    LoggerImp();
    LoggerImp(const std::wstring& basePath, int minimumLevel);
    ~LoggerImp() override;

    LoggerImp(const LoggerImp&) = delete;
    LoggerImp& operator=(const LoggerImp&) = delete;

    void Msg(int sourceLine, const char* function, const char* module, unsigned level,
             const char* text) override;

    // "VERBOSE" ... "CRITICAL", or "UNKNOWN" for any other level.
    static const char* LevelName(unsigned level);

    // Formats one line (time stamp included, line feed at the end). A line
    // feed ending the text is dropped; any other control character in it is
    // written as \xNN, so that no text can start a line of its own.
    static std::string FormatLine(const struct tm& localTime, int sourceLine, const char* function,
                                  const char* module, unsigned level, const char* text);

    bool HasFile() const;
    std::wstring CurrentFileName() const;

private:
    bool OpenForAppend(const std::wstring& name);
    void CloseFile();
    bool RemoveFile(const std::wstring& name);
    void Rotate();

    uint8_t m_minimumLevel = LOG_INFO;
    int m_descriptor = -1;  // the open log file, or -1
    bool m_writeFailed = false;  // a line could not be written: no rotation until reopened
    uint64_t m_writePosition = 0;  // size of the open file, kept as lines are written
    std::wstring m_basePath;
    std::wstring m_firstFileName;
    std::wstring m_secondFileName;
    std::wstring m_currentFileName;
    mutable std::mutex m_lock;
};
