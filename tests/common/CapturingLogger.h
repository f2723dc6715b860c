#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/logging/ILogMsg.h"
#include "support/logging/Logger.h"

// A logger that keeps every line in memory, for asserting what was logged
// (and what never may be: passwords, keys, challenges).
class CapturingLogger : public ILogMsg {
public:
    struct Line {
        int sourceLine;
        std::string function;
        std::string module;
        unsigned level;
        std::string text;
    };

    void Msg(int sourceLine, const char* function, const char* module, unsigned level,
             const char* text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back({sourceLine, function, module, level, text});
    }

    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

    // True when some line's text contains the fragment.
    bool Contains(const std::string& fragment) const {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Line& line : m_lines)
            if (line.text.find(fragment) != std::string::npos) return true;
        return false;
    }

    // True when some line is exactly this text, from this module at this
    // level, and from this function unless it is left empty.
    bool HasLine(const std::string& text, const std::string& module, unsigned level,
                 const std::string& function = "") const {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Line& line : m_lines)
            if (line.text == text && line.module == module && line.level == level &&
                (function.empty() || line.function == function))
                return true;
        return false;
    }

    // True when the bytes appear anywhere in any line (text, module or function),
    // as raw bytes or as upper- or lower-case hex: for proving a secret never leaks.
    bool ContainsSecret(const std::string& secretBytes) const {
        static const char* const kDigits[2] = {"0123456789abcdef", "0123456789ABCDEF"};
        std::vector<std::string> forms{secretBytes};
        for (const char* digits : kDigits) {
            std::string hex;
            for (unsigned char c : secretBytes) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            forms.push_back(hex);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Line& line : m_lines)
            for (const std::string& form : forms) {
                if (form.empty()) continue;
                if (line.text.find(form) != std::string::npos ||
                    line.module.find(form) != std::string::npos ||
                    line.function.find(form) != std::string::npos)
                    return true;
            }
        return false;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};

// Puts a capturing logger in front of both the process-wide and the
// device-layer logger for the life of the guard.
class ScopedCapturingLogger {
public:
    ScopedCapturingLogger() : m_previousDevice(GetDeviceLayerLogger()) {
        SetLoggerOverrideForTesting(&m_logger);
        SetDeviceLayerLogger(&m_logger);
    }
    ~ScopedCapturingLogger() {
        SetLoggerOverrideForTesting(nullptr);
        SetDeviceLayerLogger(m_previousDevice);
    }
    ScopedCapturingLogger(const ScopedCapturingLogger&) = delete;
    ScopedCapturingLogger& operator=(const ScopedCapturingLogger&) = delete;

    CapturingLogger& operator*() { return m_logger; }
    CapturingLogger* operator->() { return &m_logger; }

private:
    CapturingLogger m_logger;
    ILogMsg* m_previousDevice;
};
