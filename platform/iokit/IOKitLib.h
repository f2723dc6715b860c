#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/iokit/IOKitTypes.h"

// The user-side registry calls the OS layer makes, served by the in-process
// registry (IORegistry). Every object returned is a new reference that the
// caller gives back with IOObjectRelease exactly once.

// The calling task.
task_port_t mach_task_self();

// A matching description for services of a class (or of a class derived from
// it); null when it cannot be made.
IOMatchingDictRef IOServiceMatching(const char* className);

// An iterator over the registered services that match; consumes one
// reference of the matching description whatever the result.
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, IOMatchingDictRef matching,
                                           io_iterator_t* existing);

// The next object of an iterator (a new reference), or IO_OBJECT_NULL at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);

// True when the object's entry is of the class or derives from it.
bool IOObjectConformsTo(io_object_t object, const char* className);

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);

// A copy of the entry's own property, or null.
IOPropertyRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, const char* key);

// A copy of the property found on the entry or, with kIORegistryIterateRecursively,
// on its children (or, with kIORegistryIterateParents, its parents) in the plane.
IOPropertyRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const char* plane,
                                              const char* key, IOOptionBits options);

// The entry's parent in the plane (a new reference).
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane,
                                            io_registry_entry_t* parent);

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCount, const void* inputStruct,
                                  size_t inputStructSize, uint64_t* output, uint32_t* outputCount,
                                  void* outputStruct, size_t* outputStructSize);
kern_return_t IOServiceClose(io_connect_t connection);

kern_return_t IOObjectRelease(io_object_t object);

// Readers of a copied property value: text as UTF-8, or the value's bytes
// (a number little-endian in its stored width, data as stored). False when
// the value is not of that kind or is shorter than size.
bool IOPropertyGetString(IOPropertyRef property, std::string* text);
bool IOPropertyGetBytes(IOPropertyRef property, void* bytes, size_t size);
