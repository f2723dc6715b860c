#pragma once

#include <cstdint>

// The numbers a drive command's result carries from the worker to the pages.
// A result is code x 256 + kind: the low byte says how the command ended, the
// bytes above it which operation code ended it.

// Operation codes: what an operation answers, and the code of its result.
enum BLOperationCode : int32_t {
    OPR_OK = 0,
    OPR_FAILED = 1,
    OPR_NAME_MISMATCH = 2,       // the drive keeps another name than the one written
    OPR_WRONG_STATE = 3,         // the drive's security state is not the one asked for
    OPR_NAME_REFUSED = 4,        // the drive refused the name
    OPR_PASSWORD_REFUSED = 5,    // the drive refused the new password
    OPR_STATUS_FAILED = 6,       // the drive's status could not be read again
    OPR_REMOVAL_REFUSED = 7,     // the drive refused to remove the password
    OPR_FP_DELETION_FAILED = 8,  // the fingerprints could not be deleted
    OPR_CHANGE_REFUSED = 9,      // the drive refused the password change
    OPR_WRONG_PASSWORD = 10,     // the drive refused the password given
    OPR_OFFLINE_FAILED = 11,     // the drive's volumes did not go offline
    OPR_FP_CANCEL_FAILED = 12,
    OPR_UNLOCK_REFUSED = 13,     // the password was right, the unlock failed
    OPR_RELINK_FAILED = 14,      // the drive did not re-attach
    OPR_IMAGE_REFUSED = 16,      // the drive refused an image
    OPR_IN_USE = 18,             // the drive is in use (the login page explains 18 and 19)
    OPR_IN_USE_TOO = 19,
    // 22 to 25: a fingerprint scan ended by the GUI or the sensor.
    OPR_FP_ENDED_FOR_DRIVE_SCAN = 22,
    OPR_FP_ENDED_FOR_PAGE_LEFT = 23,
    OPR_FP_ENDED_FOR_WINDOW_CLOSE = 24,
    OPR_FP_ENDED_TIMED_OUT = 25,
    OPR_FP_ENDED_FIRST = OPR_FP_ENDED_FOR_DRIVE_SCAN,
    OPR_FP_ENDED_LAST = OPR_FP_ENDED_TIMED_OUT,
    OPR_NO_SUCH_OPERATION = 26,
    // Made by the page itself: a drive scan the command layer refused
    // because another command runs.
    OPR_SCAN_BUSY = 0x11,
    // A first registration that re-linked the drive (kind done).
    OPR_REGISTERED_AND_RELINKED = 0x31,
};

// The low byte of a result.
enum BLResultKind : int32_t {
    RESULT_KIND_DONE = 0,
    RESULT_KIND_ENDED = 1,  // a fingerprint scan ended
    RESULT_KIND_FAILED = 2,
};

// A result taken apart.
struct BLResult {
    int32_t kind;
    int32_t code;
};

// The result of `code` ending a command the `kind` way.
constexpr int32_t MakeResult(int32_t code, int32_t kind) {
    return code * 256 + kind;
}

// The kind and code of a result.
constexpr BLResult DecodeResult(int32_t result) {
    return {result & 0xFF, result >> 8};
}

// The result of a first registration that re-linked the drive.
constexpr int32_t kResultRegisteredAndRelinked =
    MakeResult(OPR_REGISTERED_AND_RELINKED, RESULT_KIND_DONE);
