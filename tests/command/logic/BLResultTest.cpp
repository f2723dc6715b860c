#include <gtest/gtest.h>

#include <cstdint>

#include "command/logic/BLCommand.h"
#include "command/logic/BLResult.h"
#include "command/logic/CRDSKLogicThread.h"

namespace {

// Every code an operation answers or a page tests for.
const int32_t kCodesInUse[] = {
    OPR_OK, OPR_FAILED, OPR_NAME_MISMATCH, OPR_WRONG_STATE, OPR_NAME_REFUSED,
    OPR_PASSWORD_REFUSED, OPR_STATUS_FAILED, OPR_REMOVAL_REFUSED, OPR_FP_DELETION_FAILED,
    OPR_CHANGE_REFUSED, OPR_WRONG_PASSWORD, OPR_OFFLINE_FAILED, OPR_FP_CANCEL_FAILED,
    OPR_UNLOCK_REFUSED, OPR_RELINK_FAILED, OPR_IMAGE_REFUSED, OPR_SCAN_BUSY, OPR_IN_USE,
    OPR_IN_USE_TOO, OPR_FP_ENDED_FOR_DRIVE_SCAN, OPR_FP_ENDED_FOR_PAGE_LEFT,
    OPR_FP_ENDED_FOR_WINDOW_CLOSE, OPR_FP_ENDED_TIMED_OUT, OPR_NO_SUCH_OPERATION,
    OPR_REGISTERED_AND_RELINKED,
};

bool operator==(const BLResult& a, const BLResult& b) {
    return a.kind == b.kind && a.code == b.code;
}

// What the worker delivers for an outcome, taken apart the way a page does.
BLResult Delivered(int32_t commandId, int32_t outcome, bool relinked = false) {
    return DecodeResult(
        CRDSKLogicThread::EncodeResult(commandId, REQ_GENERIC, outcome, relinked).result);
}

}  // namespace

// The worker's encoding of every outcome decodes to the outcome and the kind
// its place in the code range gives it.
TEST(BLResultTest, WorkerResultsDecodeToTheirOutcome) {
    for (int32_t code : kCodesInUse) {
        SCOPED_TRACE(code);
        BLResult expected{RESULT_KIND_FAILED, code};
        if (code == OPR_OK) expected = {RESULT_KIND_DONE, OPR_OK};
        if (code >= OPR_FP_ENDED_FIRST && code <= OPR_FP_ENDED_LAST)
            expected = {RESULT_KIND_ENDED, code};
        for (int32_t command : {CMD_UNLOCK, CMD_SECURITY, CMD_GET_FP_STATUS, CMD_FW_UPDATE})
            EXPECT_TRUE(Delivered(command, code) == expected) << "command " << command;
    }
    EXPECT_TRUE(Delivered(CMD_USER_REGISTRATION, OPR_OK, true) ==
                (BLResult{RESULT_KIND_DONE, OPR_REGISTERED_AND_RELINKED}));
    EXPECT_TRUE(Delivered(CMD_USER_REGISTRATION, OPR_RELINK_FAILED, true) ==
                (BLResult{RESULT_KIND_FAILED, OPR_RELINK_FAILED}));
}

// MakeResult and DecodeResult are inverse over every kind and code in use.
TEST(BLResultTest, DecodeUndoesMake) {
    for (int32_t kind : {RESULT_KIND_DONE, RESULT_KIND_ENDED, RESULT_KIND_FAILED})
        for (int32_t code : kCodesInUse) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " code " << code);
            EXPECT_TRUE(DecodeResult(MakeResult(code, kind)) == (BLResult{kind, code}));
        }
}

// The numbers as they cross to the pages: each keeps the value the pages
// have always read.
TEST(BLResultTest, ResultsKeepTheirNumbers) {
    struct Case {
        int32_t result;
        int32_t kind;
        int32_t code;
    };
    const Case cases[] = {
        {0x0000, RESULT_KIND_DONE, OPR_OK},
        {0x0102, RESULT_KIND_FAILED, OPR_FAILED},
        {0x0A02, RESULT_KIND_FAILED, OPR_WRONG_PASSWORD},
        {0x0B02, RESULT_KIND_FAILED, OPR_OFFLINE_FAILED},
        {0x0C02, RESULT_KIND_FAILED, OPR_FP_CANCEL_FAILED},
        {0x1102, RESULT_KIND_FAILED, OPR_SCAN_BUSY},
        {0x1202, RESULT_KIND_FAILED, OPR_IN_USE},
        {0x1302, RESULT_KIND_FAILED, OPR_IN_USE_TOO},
        {0x1601, RESULT_KIND_ENDED, OPR_FP_ENDED_FOR_DRIVE_SCAN},
        {0x1701, RESULT_KIND_ENDED, OPR_FP_ENDED_FOR_PAGE_LEFT},
        {0x1801, RESULT_KIND_ENDED, OPR_FP_ENDED_FOR_WINDOW_CLOSE},
        {0x1901, RESULT_KIND_ENDED, OPR_FP_ENDED_TIMED_OUT},
        {0x1A02, RESULT_KIND_FAILED, OPR_NO_SUCH_OPERATION},
        {0x3100, RESULT_KIND_DONE, OPR_REGISTERED_AND_RELINKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.result);
        EXPECT_TRUE(DecodeResult(c.result) == (BLResult{c.kind, c.code}));
        EXPECT_EQ(MakeResult(c.code, c.kind), c.result);
    }
    EXPECT_EQ(kResultRegisteredAndRelinked, 0x3100);
}
