/*
 * Offers the registry as C-style functions, nearly all of which forward to the single IORegistry
 * instance. No state is kept and no argument is checked here, so handles, reference counts and
 * error codes are entirely the registry's concern. A typical caller makes a matching description,
 * walks the iterator it yields, reads properties or opens a service, and gives back what it
 * received.
 */
#include "platform/iokit/IOKitLib.h"

#include "platform/iokit/IORegistry.h"

// A constant, so it can be called without creating or locking anything in the registry.
task_port_t mach_task_self() { return kIOSelfTaskPort; }

IOMatchingDictRef IOServiceMatching(const char* className) {
    return IORegistry::Instance().Matching(className);
}

// The port is ignored because there is one registry in the process, so any value gives the same
// result.
kern_return_t IOServiceGetMatchingServices(mach_port_t /*mainPort*/, IOMatchingDictRef matching,
                                           io_iterator_t* existing) {
    return IORegistry::Instance().GetMatchingServices(matching, existing);
}

// The position belongs to the iterator, so each call advances it for every holder of that handle.
io_object_t IOIteratorNext(io_iterator_t iterator) {
    return IORegistry::Instance().IteratorNext(iterator);
}

bool IOObjectConformsTo(io_object_t object, const char* className) {
    return IORegistry::Instance().ConformsTo(object, className);
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) {
    return IORegistry::Instance().GetRegistryEntryID(entry, entryID);
}

IOPropertyRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, const char* key) {
    return IORegistry::Instance().CreateProperty(entry, key);
}

IOPropertyRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const char* plane,
                                              const char* key, IOOptionBits options) {
    return IORegistry::Instance().SearchProperty(entry, plane, key, options);
}

// When climbing several levels, each step yields another reference, so the entry just left has to
// be released as well as the last one.
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane,
                                            io_registry_entry_t* parent) {
    return IORegistry::Instance().GetParentEntry(entry, plane, parent);
}

// The connection is a handle of its own, separate from the service, and IOServiceClose ends it.
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect) {
    return IORegistry::Instance().ServiceOpen(service, owningTask, type, connect);
}

// Numbers and raw bytes travel separately in each direction. As in IOKit, the two output sizes are
// pointers because they carry the buffer's capacity in and the amount returned out.
kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCount, const void* inputStruct,
                                  size_t inputStructSize, uint64_t* output, uint32_t* outputCount,
                                  void* outputStruct, size_t* outputStructSize) {
    return IORegistry::Instance().CallMethod(connection, selector, input, inputCount, inputStruct,
                                             inputStructSize, output, outputCount, outputStruct,
                                             outputStructSize);
}

kern_return_t IOServiceClose(io_connect_t connection) {
    return IORegistry::Instance().ServiceClose(connection);
}

kern_return_t IOObjectRelease(io_object_t object) {
    return IORegistry::Instance().Release(object);
}

bool IOPropertyGetString(IOPropertyRef property, std::string* text) {
    return IORegistry::Instance().PropertyString(property, text);
}

// size is the width the caller expects: asking for 8 bytes of a number stored in 4 gives false.
bool IOPropertyGetBytes(IOPropertyRef property, void* bytes, size_t size) {
    return IORegistry::Instance().PropertyBytes(property, bytes, size);
}
