#pragma once

#include <string>

#include "support/logging/ILogMsg.h"

// The process-wide logger. When none exists yet, one without a file is made
// and kept for the rest of the run: start-up must call InitLogger before
// anything logs. Returns null only when the logger cannot be made.
ILogMsg* GetLogger();

// Makes the process-wide logger with its files (basePath + ".log" and
// basePath + "_.log") and minimum level. A logger that already exists is
// returned unchanged.
ILogMsg* InitLogger(const std::wstring& basePath, int minimumLevel);

// The logger of the device and security layers; null until set, and every
// log site there skips its line while it is null. When it is the
// process-wide logger, it is cleared when that logger is destroyed.
void SetDeviceLayerLogger(ILogMsg* logger);
ILogMsg* GetDeviceLayerLogger();

// Test seams. A test may put its own logger in front of the process-wide one
// (GetLogger returns it while set), and may drop the process-wide logger so
// that InitLogger can be exercised again.
void SetLoggerOverrideForTesting(ILogMsg* logger);
void ResetLoggerForTesting();
