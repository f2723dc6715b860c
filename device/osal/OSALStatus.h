#pragma once

// Result of every command of the OS layer and of every drive protocol
// operation: 0 is success, anything else says where the command stopped.
using OSALStatus = int;

// The command completed with task status GOOD.
constexpr OSALStatus kOsalSuccess = 0;
// The user-client call failed with an error other than the two below.
constexpr OSALStatus kOsalCallFailed = 1;
// The command completed with CHECK CONDITION; sense data were delivered.
constexpr OSALStatus kOsalCheckCondition = 2;
// The drive could not be opened (no service with that handle, or opening failed).
constexpr OSALStatus kOsalOpenFailed = 4;
// Unsupported command identifier or bad parameter (raised by the protocols).
constexpr OSALStatus kOsalBadParameter = 5;
// The call answered that the device is gone.
constexpr OSALStatus kOsalNoDevice = 7;
// The call answered that the device has no power.
constexpr OSALStatus kOsalNoPower = 8;
