#pragma once

// The calling idiom of every log site: the text is composed in a string
// stream, then handed to the logger with the caller's line, function name,
// module tag and level. Nothing thrown while composing or writing escapes.
//
//   RDSK_DEVLOG("SAT", LOG_ERROR, "ATA command failed, status " << status);
//
// Never put a password, PIN, key, challenge or digest of a password in a line.

#include <sstream>

#include "support/logging/ILogMsg.h"
#include "support/logging/Logger.h"

#define RDSK_LOG_TO(loggerExpr, module, level, streamExpr) \
    RDSK_LOG_AS(loggerExpr, __func__, module, level, streamExpr)

// The same, naming 'function' as the caller: a step shared by several
// operations logs under the name of the operation it serves.
#define RDSK_LOG_AS(loggerExpr, function, module, level, streamExpr)      \
    do {                                                                  \
        try {                                                             \
            ILogMsg* rdskLogger_ = (loggerExpr);                          \
            if (rdskLogger_ != nullptr) {                                 \
                std::ostringstream rdskText_;                             \
                rdskText_ << streamExpr;                                  \
                rdskLogger_->Msg(__LINE__, (function), (module), (level), \
                                 rdskText_.str().c_str());                \
            }                                                             \
        } catch (...) {                                                   \
        }                                                                 \
    } while (0)

// Log sites of the device and security layers.
#define RDSK_DEVLOG(module, level, streamExpr) \
    RDSK_LOG_TO(GetDeviceLayerLogger(), module, level, streamExpr)

// Every other log site.
#define RDSK_LOG(module, level, streamExpr) RDSK_LOG_TO(GetLogger(), module, level, streamExpr)
