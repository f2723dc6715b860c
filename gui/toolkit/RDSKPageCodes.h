#pragma once

#include <wx/event.h>

#include <cstdint>

#include "command/events/RDSKEvents.h"
#include "command/logic/BLResult.h"

// The vocabulary shared by the pages (gui/pages, gui/window) and the main
// frame: page codes, the frame's message ids, the ids of command results that
// pages bind, and the event types that carry them.

// A page code: the low four bits name the page, bits 4-7 are its mode (for
// the information page the security mode that picks it; for the main page
// mode 1 adds the "security mode is not enabled" popup).
enum RDSKPageCode : int32_t {
    PAGE_CODE_NONE = 0,
    PAGE_CODE_WELCOME = 2,
    PAGE_CODE_MAIN = 3,
    PAGE_CODE_UNLOCK = 4,
    PAGE_CODE_SETTINGS = 5,
    PAGE_CODE_INFO = 6,
    PAGE_CODE_FP_REGIST = 7,
    PAGE_CODE_FP_MANAGE = 8,
    PAGE_CODE_UPDATE = 9,
    PAGE_CODE_NO_DEVICE = 10,
    PAGE_CODE_UPDATE_11 = 11,
    PAGE_CODE_UPDATE_12 = 12,
    PAGE_CODE_UPDATE_13 = 13,
    // The main page with the "security mode is not currently enabled" popup.
    PAGE_CODE_MAIN_SECURITY_OFF = 0x13,
};

constexpr int32_t PAGE_CODE_PAGE_MASK = 0x0F;
constexpr int32_t PAGE_CODE_MODE_MASK = 0xF0;

// The page a code names (its low four bits).
constexpr int32_t PageOfCode(int32_t code) { return code & PAGE_CODE_PAGE_MASK; }
// The mode of a code (bits 4-7, kept in place: 0x10, 0x20, ...).
constexpr int32_t ModeOfCode(int32_t code) { return code & PAGE_CODE_MODE_MASK; }
// A code for page `page` with mode `mode` (0x10, 0x20, ...).
constexpr int32_t MakePageCode(int32_t page, int32_t mode) {
    return (mode & PAGE_CODE_MODE_MASK) | (page & PAGE_CODE_PAGE_MASK);
}

// Messages that pages queue to the frame (RDSKFrameEvent ids). 24 and 35 are
// bound but carry nothing.
enum FrameMessageId : int32_t {
    FRAME_MSG_FIRST = 24,
    FRAME_MSG_REFRESH_AND_SWITCH = 25,
    FRAME_MSG_SWITCH_PANEL = 26,
    FRAME_MSG_SWITCH_TO_CURRENT_DEVICE = 27,
    FRAME_MSG_SCAN_DEVICES = 28,
    FRAME_MSG_DEVICE_LIST_RESULT = 29,
    FRAME_MSG_FW_FAILURE_NOTICE = 30,
    FRAME_MSG_SET_UPDATE_COUNT = 31,
    FRAME_MSG_HIDE_LOADING = 32,
    FRAME_MSG_UNKNOWN_VERSION_WARNING = 33,
    FRAME_MSG_CLOSE = 34,
    FRAME_MSG_LAST = 35,
};

// The text of FRAME_MSG_REFRESH_AND_SWITCH that asks the target page for its
// step indicator.
constexpr const char* FRAME_TEXT_INDICATOR_NEEDED = "IndicatorNeeded";
// The text of the FRAME_MSG_SWITCH_PANEL the drive list sends after a drive
// scan: the page of the drives found, which must not be lost to the page
// timer (the frame makes it wait for the timer instead of dropping it).
constexpr const char* FRAME_TEXT_DRIVE_LIST_CHANGED = "DriveListChanged";

// Ids of RDSKResponseEvent (the command's request code) that pages bind.
enum RDSKResultEventIds : int32_t {
    RESULT_ID_SECURITY = 2,
    RESULT_ID_USER_REGISTRATION = 3,
    RESULT_ID_UNLOCK = 4,
    RESULT_ID_DEVICE_LIST = 5,
    RESULT_ID_FP_SCAN_STARTED = 14,
    RESULT_ID_FP_SCAN_ENDED = 15,
    RESULT_ID_FP_TOUCH_ACCEPTED = 16,
    RESULT_ID_FP_COMPLETE = 17,
    RESULT_ID_FP_TOUCH_UNUSABLE = 18,
    RESULT_ID_FP_INFO = 19,
    RESULT_ID_FP_CANCEL_FAILED = 22,
};

// Ids of RDSKScanEvent.
enum RDSKScanEventId : int32_t {
    // To the frame's plain scan page: send the drive scan.
    SCAN_EVENT_SEND_SCAN = 37,
    // To the no-device page once a page switch to it has settled.
    SCAN_EVENT_SWITCH_SETTLED = 38,
};

// Drive events that the notification bridge hands to the frame.
enum RDSKDeviceEventId : int32_t {
    DEVICE_EVENT_ARRIVAL = 41,
    DEVICE_EVENT_REMOVAL = 42,
};

// Window ids shared by every page.
enum RDSKPanelWindowId : int32_t {
    // Every page's CLOSE button; the frame binds its clicks.
    PANEL_ID_CLOSE_BUTTON = 111,
    // A page's wait-device timer.
    PANEL_ID_WAIT_DEVICE_TIMER = 20,
};

// The result a page reports for a drive scan that the command layer refused
// because another command runs (0x1102).
constexpr int32_t SCAN_RESULT_BUSY = MakeResult(OPR_SCAN_BUSY, RESULT_KIND_FAILED);

// RDSKResponseEvent (command results to a page) is declared with the command
// layer's events. A request to scan for drives:
wxDECLARE_EVENT(RDSKScanEvent, wxCommandEvent);
// A message from a page to the frame (id: a FrameMessageId).
wxDECLARE_EVENT(RDSKFrameEvent, wxCommandEvent);
