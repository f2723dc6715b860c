/*
 * Checks the process-wide logger and the separate pointer through which the device layer logs. Log
 * macros send lines to whichever logger is current, and the tests read them back from a file in a
 * temporary folder or from a capturing logger. Both pointers outlive a single test, so the order
 * of setting, resetting and clearing them matters throughout.
 */
#include <gtest/gtest.h>

#include "support/logging/LogMacros.h"
#include "support/logging/Logger.h"
#include "support/logging/LoggerImp.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"

// The reset before each test removes a logger left by earlier code. The one after it runs before
// m_dir is destroyed, so the logger is gone before its folder.
class GlobalLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLoggerForTesting(); }
    void TearDown() override { ResetLoggerForTesting(); }
    TempDir m_dir;
};

TEST_F(GlobalLoggerTest, InitLoggerOpensTheFirstFile) {
    ILogMsg* logger = InitLogger(m_dir.WidePath() + L"/Base", 3);
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(GetLogger(), logger);
    // The macro takes a whole stream expression, so manipulators work: 0xBEEF is written as beef.
    RDSK_LOG("APP", LOG_INFO, "Logging start...." << std::hex << 0xBEEF);
    EXPECT_NE(m_dir.Read("Base.log").find("Logging start....beef"), std::string::npos);
}

TEST_F(GlobalLoggerTest, LoggingBeforeInitKeepsTheFilelessLogger) {
    ILogMsg* early = GetLogger();
    ASSERT_NE(early, nullptr);
    RDSK_LOG("APP", LOG_CRITICAL, "too early");
    // The first use already made the logger, so InitLogger returns that same object and its path
    // has no effect.
    EXPECT_EQ(InitLogger(m_dir.WidePath() + L"/Base", 1), early);
    RDSK_LOG("APP", LOG_CRITICAL, "dropped");
    EXPECT_FALSE(m_dir.Exists("Base.log"));
}

TEST_F(GlobalLoggerTest, DeviceLayerLinesAreSkippedUntilALoggerIsSet) {
    SetDeviceLayerLogger(nullptr);
    RDSK_DEVLOG("SAT", LOG_ERROR, "nobody listens");  // must not crash
    CapturingLogger capture;
    SetDeviceLayerLogger(&capture);
    RDSK_DEVLOG("SAT", LOG_ERROR, "status " << 7);
    // The pointer must be cleared before capture goes out of scope.
    SetDeviceLayerLogger(nullptr);
    ASSERT_EQ(capture.Lines().size(), 1u);
    const CapturingLogger::Line line = capture.Lines()[0];
    EXPECT_EQ(line.module, "SAT");
    // GoogleTest compiles a test's body into a method called TestBody, which is the function name
    // the macro records.
    EXPECT_EQ(line.function, "TestBody");
    EXPECT_EQ(line.level, unsigned(LOG_ERROR));
    EXPECT_EQ(line.text, "status 7");
}

// At exit the process-wide logger is destroyed; a device layer that logs
// through it must find no pointer left to the freed object.
TEST_F(GlobalLoggerTest, DestroyingTheLoggerClearsTheDeviceLayerPointerToIt) {
    ILogMsg* logger = InitLogger(m_dir.WidePath() + L"/Base", 1);
    ASSERT_NE(logger, nullptr);
    SetDeviceLayerLogger(logger);
    RDSK_DEVLOG("SAT", LOG_ERROR, "before");
    ResetLoggerForTesting();
    EXPECT_EQ(GetDeviceLayerLogger(), nullptr);
    RDSK_DEVLOG("SAT", LOG_ERROR, "after");  // skipped, no use of freed memory
    EXPECT_NE(m_dir.Read("Base.log").find("before"), std::string::npos);
    EXPECT_EQ(m_dir.Read("Base.log").find("after"), std::string::npos);

    // A device-layer logger of its own is not the process-wide one's to clear.
    CapturingLogger capture;
    SetDeviceLayerLogger(&capture);
    // GetLogger makes a new process-wide logger, so the reset below has one to destroy while the
    // device layer points elsewhere.
    ASSERT_NE(GetLogger(), nullptr);
    ResetLoggerForTesting();
    EXPECT_EQ(GetDeviceLayerLogger(), &capture);
    SetDeviceLayerLogger(nullptr);
}

namespace {
struct Throws {};
// Throws while the message is still being put together, before a logger could receive it.
std::ostream& operator<<(std::ostream&, const Throws&) { throw std::runtime_error("boom"); }
}  // namespace

TEST_F(GlobalLoggerTest, NoExceptionLeavesALogCall) {
    ScopedCapturingLogger capture;
    EXPECT_NO_THROW(RDSK_LOG("APP", LOG_ERROR, "value " << Throws()));
    // The line is dropped whole; the part already streamed, "value ", is not logged.
    EXPECT_TRUE(capture->Lines().empty());
}
