#pragma once

// The pass-through driver's interface to user space: the request its user
// client takes on selector 0. The OS layer builds it and the driver reads it,
// so it holds nothing but the layout and its values, and includes nothing
// but the standard library.

#include <cstddef>
#include <cstdint>

// Data direction as the request carries it to the driver (the driver's view).
constexpr uint8_t kScsiRequestNoData = 0;
constexpr uint8_t kScsiRequestHostToDevice = 1;
constexpr uint8_t kScsiRequestDeviceToHost = 2;

// Task status values in the request.
constexpr uint8_t kScsiTaskGood = 0;
constexpr uint8_t kScsiTaskCheckCondition = 2;

constexpr size_t kScsiCdbMax = 16;
constexpr size_t kScsiRequestSenseSize = 35;

// The 80-byte request exchanged with the pass-through driver's user client,
// little-endian; the same 80 bytes are the call's input and output:
//   0      task status (out): 0 good, 2 check condition
//   1      data direction (in): 0 none, 1 host to device, 2 device to host
//   2-7    zero
//   8-15   address of the data buffer in the calling process (0 without one)
//   16-23  data length in bytes (0 without a buffer)
//   24-39  CDB, zero-filled after the command's bytes
//   40     CDB length (6, 10, 12 or 16)
//   41-75  sense area, written by the driver on check condition (out)
//   76-79  time-out in milliseconds
struct _SCSI_COMMAND {
    uint8_t taskStatus;
    uint8_t dataDirection;
    uint8_t reserved[6];
    uint64_t dataBuffer;
    uint64_t dataLength;
    uint8_t cdb[kScsiCdbMax];
    uint8_t cdbLength;
    uint8_t senseData[kScsiRequestSenseSize];
    uint32_t timeoutMs;
};

static_assert(sizeof(_SCSI_COMMAND) == 80, "the driver exchanges exactly 80 bytes");
static_assert(offsetof(_SCSI_COMMAND, taskStatus) == 0, "task status at 0");
static_assert(offsetof(_SCSI_COMMAND, dataDirection) == 1, "direction at 1");
static_assert(offsetof(_SCSI_COMMAND, reserved) == 2 && sizeof(_SCSI_COMMAND::reserved) == 6,
              "zero bytes 2-7");
static_assert(offsetof(_SCSI_COMMAND, dataBuffer) == 8, "buffer address at 8");
static_assert(offsetof(_SCSI_COMMAND, dataLength) == 16, "data length at 16");
static_assert(offsetof(_SCSI_COMMAND, cdb) == 24 && sizeof(_SCSI_COMMAND::cdb) == 16,
              "CDB at 24-39");
static_assert(offsetof(_SCSI_COMMAND, cdbLength) == 40, "CDB length at 40");
static_assert(offsetof(_SCSI_COMMAND, senseData) == 41 && sizeof(_SCSI_COMMAND::senseData) == 35,
              "sense area at 41-75");
static_assert(offsetof(_SCSI_COMMAND, timeoutMs) == 76 && sizeof(_SCSI_COMMAND::timeoutMs) == 4,
              "time-out at 76-79");
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the request is little-endian and is exchanged as the host lays it out");
#endif
