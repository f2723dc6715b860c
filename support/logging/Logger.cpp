#include "support/logging/Logger.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "support/logging/LoggerImp.h"

namespace {

std::mutex g_creationLock;
std::unique_ptr<LoggerImp> g_logger;
std::atomic<ILogMsg*> g_loggerPtr{nullptr};
std::atomic<ILogMsg*> g_override{nullptr};
std::atomic<ILogMsg*> g_deviceLayerLogger{nullptr};
bool g_exitHandlerRegistered = false;

void DestroyLogger() {
    // The device layer may log through the same object: its pointer goes
    // with it, so that a late line is skipped instead of using freed memory.
    ILogMsg* expected = g_logger.get();
    if (expected != nullptr) g_deviceLayerLogger.compare_exchange_strong(expected, nullptr);
    g_loggerPtr.store(nullptr);
    g_logger.reset();
}

// Creates the logger under the creation lock; the caller holds the lock.
ILogMsg* CreateLocked(std::unique_ptr<LoggerImp> logger) {
    g_logger = std::move(logger);
    g_loggerPtr.store(g_logger.get());
    if (!g_exitHandlerRegistered) {
        g_exitHandlerRegistered = std::atexit(DestroyLogger) == 0;
    }
    return g_logger.get();
}

}  // namespace

ILogMsg* GetLogger() {
    if (ILogMsg* over = g_override.load()) return over;
    if (ILogMsg* existing = g_loggerPtr.load()) return existing;
    std::lock_guard<std::mutex> guard(g_creationLock);
    if (g_logger) return g_logger.get();
    try {
        return CreateLocked(std::make_unique<LoggerImp>());
    } catch (...) {
        return nullptr;
    }
}

ILogMsg* InitLogger(const std::wstring& basePath, int minimumLevel) {
    std::lock_guard<std::mutex> guard(g_creationLock);
    if (g_logger) return g_logger.get();
    try {
        return CreateLocked(std::make_unique<LoggerImp>(basePath, minimumLevel));
    } catch (...) {
        return nullptr;
    }
}

void SetDeviceLayerLogger(ILogMsg* logger) { g_deviceLayerLogger.store(logger); }

ILogMsg* GetDeviceLayerLogger() { return g_deviceLayerLogger.load(); }

void SetLoggerOverrideForTesting(ILogMsg* logger) { g_override.store(logger); }

void ResetLoggerForTesting() {
    std::lock_guard<std::mutex> guard(g_creationLock);
    DestroyLogger();
}
