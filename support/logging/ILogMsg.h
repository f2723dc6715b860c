#pragma once

// Levels of a log line. Lines below the logger's minimum level are dropped.
enum LogLevel : unsigned {
    LOG_VERBOSE = 1,
    LOG_DEBUG = 2,
    LOG_INFO = 3,
    LOG_ERROR = 4,
    LOG_CRITICAL = 5,
};

// The one interface every module logs through.
class ILogMsg {
public:
    virtual ~ILogMsg() = default;

    // Writes one line. The texts are zero-terminated UTF-8 and never null.
    virtual void Msg(int sourceLine, const char* function, const char* module, unsigned level,
                     const char* text) = 0;
};
