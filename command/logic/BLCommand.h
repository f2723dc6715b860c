#pragma once

#include <cstdint>
#include <functional>

#include "command/logic/BLResult.h"

// Command ids of the command message {"CommandDetails":{"CommandID":..,"CommandData":{..}}}.
enum BLCommandID : int32_t {
    CMD_RETRIEVE_INFO = 0,
    CMD_USER_REGISTRATION = 1,
    CMD_DO_OPERATION = 2,
    CMD_SECURITY = 3,
    CMD_UNLOCK = 4,
    CMD_BBFW_UPDATE = 5,
    CMD_FW_UPDATE = 6,
    CMD_SAREA_UPDATE = 7,
    CMD_START_SCAN_FP = 8,
    CMD_GET_FP_STATUS = 9,
    CMD_CANCEL_FP = 10,
    CMD_SET_FP_INFO = 11,
    CMD_FP_CALIBRATION = 12,
    CMD_FP_GET_TOUCH = 13,
    CMD_FP_GET_COS_VERSION = 14,
    CMD_NVME_PASSTHROUGH = 15,
    CMD_GET_TELEMETRY = 16,
    // The update side, handled by the command manager.
    CMD_UPDATE_CHECK = 50001,
    CMD_DOWNLOAD_AND_UPDATE = 50002,
    CMD_CANCEL_DOWNLOAD = 50004,
};

// "Mode" of CMD_SECURITY; the same values are the high nibble of the
// information page codes.
enum SecurityModeCode : int32_t {
    MODE_CHANGE_NAME = 0x10,
    MODE_SECURITY_OFF = 0x20,
    MODE_FP_ENROLL = 0x30,
    MODE_SECURITY_ON = 0x40,
    MODE_DELETE_ALL_FP = 0x60,
    MODE_CHANGE_PASSWORD = 0x80,
    MODE_FP_ENROLL_VALIDATE = 0xC0,
};

// Request codes: the event id of a drive command's result ("ReqMsg").
enum BLRequestCode : int32_t {
    REQ_GENERIC = 1,
    REQ_SECURITY = 2,
    REQ_USER_REGISTRATION = 3,
    REQ_UNLOCK = 4,
    REQ_RETRIEVE_INFO = 5,
    REQ_IMAGE_UPDATE = 12,
    REQ_START_SCAN_FP = 14,
    REQ_FP_STATUS = 15,
    REQ_FP_SCAN_PROGRESS = 16,
    REQ_FP_STATUS_DONE = 17,
    REQ_FP_PLACE_AGAIN = 18,
    REQ_SET_FP_INFO = 19,
    REQ_CANCEL_FP = 21,
    REQ_FP_CANCEL_FAILED = 22,
};

// Fingerprint slots of a drive: 0 to 3.
constexpr int32_t kFingerPrintSlots = 4;

// The fingerprint scan state of the business logic object.
enum FingerPrintScanState : uint8_t {
    FP_SCAN_IDLE = 0,
    FP_SCAN_RUNNING = 1,
    FP_SCAN_END_FOR_DRIVE_SCAN = 0x12,
    FP_SCAN_END_FOR_PAGE_LEFT = 0x13,
    FP_SCAN_END_FOR_WINDOW_CLOSE = 0x14,
};

// Percent of the current image file.
using ProgressFunction = std::function<void(uint32_t)>;
// The drive's fingerprint scan status, reported while command 9 runs.
using FingerPrintStatusCallback = std::function<void(int32_t)>;
