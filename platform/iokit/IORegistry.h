#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/iokit/IOKitTypes.h"
#include "platform/iokit/IOUserClient.h"

// A property value held by the registry.
struct IOPropertyValue {
    enum class Kind { Text, Number, Data };
    Kind kind = Kind::Data;
    std::string text;
    std::vector<uint8_t> bytes;  // number: little-endian in its width; data: as stored

    static IOPropertyValue Text(std::string value);
    // A number stored in `width` bytes (1, 2, 4 or 8).
    static IOPropertyValue Number(uint64_t value, size_t width = 4);
    static IOPropertyValue Data(std::vector<uint8_t> value);
};

// A property whose value is computed at each read; no value means the
// property is absent at that read (for example a BSD name that appears late).
using IOPropertySource = std::function<std::optional<IOPropertyValue>()>;

// The in-process registry of services behind the IOKitLib calls: a tree of
// entries in the "IOService" plane, each with its class chain, properties and,
// for services that can be opened, a user-client provider. Tests and tools
// fill it; the calls in IOKitLib read it. Thread-safe; user clients are
// called without the registry's lock held.
class IORegistry {
public:
    static IORegistry& Instance();

    // Adds an entry below parentId (0: at the root). classes: the entry's
    // class first, then the classes it derives from. Returns its
    // registry-entry identifier, unique for the life of the process.
    uint64_t AddEntry(uint64_t parentId, const std::vector<std::string>& classes);
    // Removes the entry and everything below it; references still held
    // become stale (their calls fail), open connections answer kIOReturnNoDevice.
    void RemoveEntry(uint64_t entryId);
    bool HasEntry(uint64_t entryId) const;

    void SetProperty(uint64_t entryId, const std::string& key, IOPropertyValue value);
    void SetPropertySource(uint64_t entryId, const std::string& key, IOPropertySource source);
    void RemoveProperty(uint64_t entryId, const std::string& key);

    // The provider that serves IOServiceOpen on the entry (not owned); null: opening fails.
    void SetUserClientProvider(uint64_t entryId, IOUserClientProvider* provider);

    // Failure injection for the class lookups of the OS layer.
    void FailMatchingFor(const std::string& className);       // IOServiceMatching gives null
    void FailServiceLookupFor(const std::string& className);  // IOServiceGetMatchingServices fails

    // The credentials IOServiceOpen hands a provider for a task. The
    // process's own task (mach_task_self) is its real user and group in a
    // local session unless set otherwise; any other task has no credentials
    // (no user, no local session) until set.
    void SetTaskCredentials(task_port_t task, IOTaskCredentials credentials);
    IOTaskCredentials TaskCredentials(task_port_t task) const;

    // Drops every entry, reference, injected failure and set credentials.
    void Reset();

    // What tests check after a call: references handed out and not yet
    // released, connections open now, and connections opened so far.
    size_t LiveReferenceCount() const;
    std::vector<std::string> LiveReferenceKinds() const;
    size_t OpenConnectionCount() const;
    uint64_t TotalOpenCount() const;

    // --- the calls of IOKitLib, one for one ---------------------------------
    IOMatchingDictRef Matching(const char* className);
    kern_return_t GetMatchingServices(IOMatchingDictRef matching, io_iterator_t* existing);
    io_object_t IteratorNext(io_iterator_t iterator);
    bool ConformsTo(io_object_t object, const char* className) const;
    kern_return_t GetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) const;
    IOPropertyRef CreateProperty(io_registry_entry_t entry, const char* key);
    IOPropertyRef SearchProperty(io_registry_entry_t entry, const char* plane, const char* key,
                                 IOOptionBits options);
    kern_return_t GetParentEntry(io_registry_entry_t entry, const char* plane,
                                 io_registry_entry_t* parent);
    kern_return_t ServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                              io_connect_t* connect);
    kern_return_t CallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                             uint32_t inputCount, const void* inputStruct, size_t inputStructSize,
                             uint64_t* output, uint32_t* outputCount, void* outputStruct,
                             size_t* outputStructSize);
    kern_return_t ServiceClose(io_connect_t connection);
    kern_return_t Release(io_object_t object);
    bool PropertyString(IOPropertyRef property, std::string* text) const;
    bool PropertyBytes(IOPropertyRef property, void* bytes, size_t size) const;

private:
    IORegistry() = default;

    struct Entry {
        uint64_t id = 0;
        uint64_t parent = 0;
        std::vector<uint64_t> children;
        std::vector<std::string> classes;
        std::map<std::string, IOPropertyValue> properties;
        std::map<std::string, IOPropertySource> sources;
        IOUserClientProvider* provider = nullptr;
    };
    enum class RefKind { Matching, Iterator, Entry, Property, Connection };
    struct Ref {
        RefKind kind;
        std::string className;                 // Matching
        std::vector<uint64_t> entries;         // Iterator: the matched entries
        size_t position = 0;                   // Iterator
        uint64_t entry = 0;                    // Entry, Connection
        IOPropertyValue value;                 // Property
        std::shared_ptr<IOUserClient> client;  // Connection
    };

    io_object_t NewRef(Ref ref);
    void CollectMatching(uint64_t entryId, const std::string& className,
                         std::vector<uint64_t>& out) const;
    std::optional<IOPropertyValue> ReadProperty(uint64_t entryId, const std::string& key) const;

    mutable std::recursive_mutex m_lock;
    std::map<uint64_t, Entry> m_entries;
    std::vector<uint64_t> m_roots;
    std::map<io_object_t, Ref> m_refs;
    std::set<std::string> m_failMatching;
    std::set<std::string> m_failLookup;
    std::map<task_port_t, IOTaskCredentials> m_credentials;
    io_object_t m_nextRef = 0x1000;
    uint64_t m_nextEntryId = 0x100000A00ull;
    uint64_t m_totalOpens = 0;
};
