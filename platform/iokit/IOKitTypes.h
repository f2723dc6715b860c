#pragma once

#include <cstddef>
#include <cstdint>

// Types and result codes of the in-process registry stand-in. Objects are
// small integer references that the caller releases with IOObjectRelease.
using kern_return_t = int32_t;
using IOReturn = kern_return_t;
using mach_port_t = uint32_t;
using task_port_t = mach_port_t;
using IOOptionBits = uint32_t;

using io_object_t = uint32_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_connect_t = io_object_t;
// A matching description made by IOServiceMatching.
using IOMatchingDictRef = io_object_t;
// A property value copied out of the registry (text, number or data).
using IOPropertyRef = io_object_t;

constexpr io_object_t IO_OBJECT_NULL = 0;
constexpr mach_port_t kIOMainPortDefault = 0;
// The one task of this process, as mach_task_self() names it: the registry
// and the kernel stand-in know the process's own task by it without calling
// the user-side library. Any non-zero value would do.
constexpr task_port_t kIOSelfTaskPort = 0x103;

// Result codes; the values belong to this stand-in.
constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = static_cast<IOReturn>(0xE00002BC);
constexpr IOReturn kIOReturnNoMemory = static_cast<IOReturn>(0xE00002BD);
constexpr IOReturn kIOReturnNoDevice = static_cast<IOReturn>(0xE00002C0);
constexpr IOReturn kIOReturnNotPrivileged = static_cast<IOReturn>(0xE00002C1);
constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
constexpr IOReturn kIOReturnUnsupported = static_cast<IOReturn>(0xE00002C7);
constexpr IOReturn kIOReturnInternalError = static_cast<IOReturn>(0xE00002C9);
constexpr IOReturn kIOReturnNotOpen = static_cast<IOReturn>(0xE00002CD);
constexpr IOReturn kIOReturnNoPower = static_cast<IOReturn>(0xE00002D3);
// A memory range that the task has not mapped.
constexpr IOReturn kIOReturnVMError = static_cast<IOReturn>(0xE00002C8);
constexpr IOReturn kIOReturnNotReady = static_cast<IOReturn>(0xE00002D8);
constexpr IOReturn kIOReturnNotFound = static_cast<IOReturn>(0xE00002F0);

// Options of IORegistryEntrySearchCFProperty.
constexpr IOOptionBits kIORegistryIterateRecursively = 0x1;
constexpr IOOptionBits kIORegistryIterateParents = 0x2;

constexpr char kIOServicePlane[] = "IOService";
