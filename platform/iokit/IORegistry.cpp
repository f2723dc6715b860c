/*
 * Keeps a tree of service entries and a table of handles, and answers registry calls by looking a
 * handle up and then the entry it names. A lookup runs from a matching description through an
 * iterator to entry references, which lead on to property copies or an open connection. Handles
 * store entry identifiers, not pointers, so a removed entry is noticed at the next call. One
 * recursive mutex guards both tables and is released before a provider creates a user client or a
 * client serves a method.
 */
#include "platform/iokit/IORegistry.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

IOPropertyValue IOPropertyValue::Text(std::string value) {
    IOPropertyValue v;
    v.kind = Kind::Text;
    v.text = std::move(value);
    return v;
}

// Stores the low `width` bytes, lowest first; a width of 0 or above 8 becomes 8. For example
// 0x1234 in 4 bytes is kept as 34 12 00 00, and 0x12345 in 2 bytes loses its top digit and is kept
// as 45 23.
IOPropertyValue IOPropertyValue::Number(uint64_t value, size_t width) {
    IOPropertyValue v;
    v.kind = Kind::Number;
    if (width == 0 || width > 8) width = 8;
    for (size_t i = 0; i < width; ++i) v.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return v;
}

IOPropertyValue IOPropertyValue::Data(std::vector<uint8_t> value) {
    IOPropertyValue v;
    v.kind = Kind::Data;
    v.bytes = std::move(value);
    return v;
}

IORegistry& IORegistry::Instance() {
    static IORegistry registry;
    return registry;
}

// An unknown parentId is not an error: the entry becomes a root, with its parent left at 0. The
// first identifier is 0x100000A00 and the next 0x100000A37, so 0 stays free to mean "no parent".
uint64_t IORegistry::AddEntry(uint64_t parentId, const std::vector<std::string>& classes) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Entry entry;
    const uint64_t id = m_nextEntryId;
    // Identifiers are sparse, as on a real registry, so a handle is never a small index.
    m_nextEntryId += 0x37;
    entry.id = id;
    entry.classes = classes;
    auto parent = m_entries.find(parentId);
    if (parentId != 0 && parent != m_entries.end()) {
        entry.parent = parentId;
        parent->second.children.push_back(entry.id);
    } else {
        m_roots.push_back(entry.id);
    }
    m_entries[id] = std::move(entry);
    return id;
}

// Works bottom up: the children go first, each unlinking itself from this entry, then this entry
// is unlinked from its parent or from the roots and erased. Entry handles that name it stay in
// m_refs and count as live until they are released.
void IORegistry::RemoveEntry(uint64_t entryId) {
    std::vector<std::shared_ptr<IOUserClient>> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = m_entries.find(entryId);
        if (it == m_entries.end()) return;
        // The loop needs a copy, because each nested call erases its own identifier from this
        // entry's children vector and would invalidate an iteration over it.
        std::vector<uint64_t> children = it->second.children;
        for (uint64_t child : children) RemoveEntry(child);
        it = m_entries.find(entryId);
        uint64_t parentId = it->second.parent;
        auto parent = m_entries.find(parentId);
        if (parent != m_entries.end()) {
            auto& siblings = parent->second.children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), entryId), siblings.end());
        }
        m_roots.erase(std::remove(m_roots.begin(), m_roots.end(), entryId), m_roots.end());
        m_entries.erase(it);
        // A connection to a terminated service loses its user client.
        for (auto& ref : m_refs)
            if (ref.second.kind == RefKind::Connection && ref.second.entry == entryId &&
                ref.second.client) {
                dropped.push_back(std::move(ref.second.client));
                ref.second.client.reset();
            }
    }
}

bool IORegistry::HasEntry(uint64_t entryId) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_entries.count(entryId) != 0;
}

// A key has either a fixed value or a source, not both: setting one erases the other. An unknown
// entry is ignored without a report.
void IORegistry::SetProperty(uint64_t entryId, const std::string& key, IOPropertyValue value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_entries.find(entryId);
    if (it == m_entries.end()) return;
    it->second.sources.erase(key);
    it->second.properties[key] = std::move(value);
}

void IORegistry::SetPropertySource(uint64_t entryId, const std::string& key,
                                   IOPropertySource source) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_entries.find(entryId);
    if (it == m_entries.end()) return;
    // ReadProperty looks at fixed values first, so an old value left here would hide the new
    // source.
    it->second.properties.erase(key);
    it->second.sources[key] = std::move(source);
}

void IORegistry::RemoveProperty(uint64_t entryId, const std::string& key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_entries.find(entryId);
    if (it == m_entries.end()) return;
    it->second.properties.erase(key);
    it->second.sources.erase(key);
}

void IORegistry::SetUserClientProvider(uint64_t entryId, IOUserClientProvider* provider) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_entries.find(entryId);
    if (it != m_entries.end()) it->second.provider = provider;
}

void IORegistry::FailMatchingFor(const std::string& className) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_failMatching.insert(className);
}

void IORegistry::FailServiceLookupFor(const std::string& className) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_failLookup.insert(className);
}

// The counters for handles and entry identifiers keep running, so a handle from before the reset
// does not match the next ones given out; the count of opens does start again at 0.
void IORegistry::Reset() {
    std::map<io_object_t, Ref> refs;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_entries.clear();
        m_roots.clear();
        refs.swap(m_refs);
        m_failMatching.clear();
        m_failLookup.clear();
        m_credentials.clear();
        m_totalOpens = 0;
    }
    // User clients are destroyed outside the lock.
    refs.clear();
}

size_t IORegistry::LiveReferenceCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_refs.size();
}

std::vector<std::string> IORegistry::LiveReferenceKinds() const {
    static const char* const kNames[] = {"matching", "iterator", "entry", "property", "connection"};
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<std::string> kinds;
    // The kind is used as an index, so kNames must list its names in the order of the RefKind
    // enumerators.
    for (const auto& ref : m_refs) kinds.push_back(kNames[static_cast<int>(ref.second.kind)]);
    return kinds;
}

// Counts handles rather than clients: a connection whose service was removed is still included
// until it is closed.
size_t IORegistry::OpenConnectionCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    size_t count = 0;
    for (const auto& ref : m_refs)
        if (ref.second.kind == RefKind::Connection) ++count;
    return count;
}

uint64_t IORegistry::TotalOpenCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_totalOpens;
}

// Callers hold m_lock. The handle counter skips 0 when it wraps, since 0 is IO_OBJECT_NULL and
// would read as a failure.
io_object_t IORegistry::NewRef(Ref ref) {
    io_object_t handle = m_nextRef++;
    if (m_nextRef == IO_OBJECT_NULL) m_nextRef = 0x1000;
    m_refs.emplace(handle, std::move(ref));
    return handle;
}

// Appends matches parent first, then the children in attachment order. The whole class chain is
// compared, so an entry with classes {"B", "A"} is found under "A" as well as "B". The walk goes
// on below a match, so nested matches are all reported. The caller holds m_lock.
void IORegistry::CollectMatching(uint64_t entryId, const std::string& className,
                                 std::vector<uint64_t>& out) const {
    auto it = m_entries.find(entryId);
    if (it == m_entries.end()) return;
    const Entry& entry = it->second;
    if (std::find(entry.classes.begin(), entry.classes.end(), className) != entry.classes.end())
        out.push_back(entry.id);
    for (uint64_t child : entry.children) CollectMatching(child, className, out);
}

// A source runs here with m_lock held by the caller; the mutex is recursive, so the source may
// call the registry again on the same thread. Its result is not stored, so two reads can differ. A
// missing entry, a missing key and an empty source all give no value.
std::optional<IOPropertyValue> IORegistry::ReadProperty(uint64_t entryId,
                                                        const std::string& key) const {
    auto it = m_entries.find(entryId);
    if (it == m_entries.end()) return std::nullopt;
    auto prop = it->second.properties.find(key);
    if (prop != it->second.properties.end()) return prop->second;
    auto source = it->second.sources.find(key);
    if (source != it->second.sources.end() && source->second) return source->second();
    return std::nullopt;
}

IOMatchingDictRef IORegistry::Matching(const char* className) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (className == nullptr || m_failMatching.count(className)) return IO_OBJECT_NULL;
    Ref ref;
    ref.kind = RefKind::Matching;
    ref.className = className;
    return NewRef(std::move(ref));
}

// The result is a snapshot of identifiers: entries added later do not appear in the iterator. No
// match is still a success and gives an empty iterator, which the caller has to release like any
// other.
kern_return_t IORegistry::GetMatchingServices(IOMatchingDictRef matching, io_iterator_t* existing) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (existing != nullptr) *existing = IO_OBJECT_NULL;
    auto it = m_refs.find(matching);
    if (it == m_refs.end() || it->second.kind != RefKind::Matching) return kIOReturnBadArgument;
    // The name is copied out before the erase destroys the reference. From the erase on, the
    // description is gone even when the call fails, so the caller must not release it afterwards;
    // a handle of another kind is rejected above and left intact.
    std::string className = it->second.className;
    m_refs.erase(it);  // the call consumes the matching description
    if (existing == nullptr) return kIOReturnBadArgument;
    if (m_failLookup.count(className)) return kIOReturnError;
    Ref iterator;
    iterator.kind = RefKind::Iterator;
    for (uint64_t root : m_roots) CollectMatching(root, className, iterator.entries);
    *existing = NewRef(std::move(iterator));
    return kIOReturnSuccess;
}

// Each call gives a new entry handle that the caller releases separately from the iterator.
// IO_OBJECT_NULL means the end as well as a bad iterator handle.
io_object_t IORegistry::IteratorNext(io_iterator_t iterator) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_refs.find(iterator);
    if (it == m_refs.end() || it->second.kind != RefKind::Iterator) return IO_OBJECT_NULL;
    Ref& iter = it->second;
    while (iter.position < iter.entries.size()) {
        // The position moves on before the entry is checked, so a removed entry is passed over
        // once and the loop cannot stick on it.
        uint64_t entryId = iter.entries[iter.position++];
        // A service terminated since the lookup is not handed out.
        if (!m_entries.count(entryId)) continue;
        Ref entry;
        entry.kind = RefKind::Entry;
        entry.entry = entryId;
        return NewRef(std::move(entry));
    }
    return IO_OBJECT_NULL;
}

bool IORegistry::ConformsTo(io_object_t object, const char* className) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (className == nullptr) return false;
    auto ref = m_refs.find(object);
    if (ref == m_refs.end() || ref->second.kind != RefKind::Entry) return false;
    auto entry = m_entries.find(ref->second.entry);
    if (entry == m_entries.end()) return false;
    const auto& classes = entry->second.classes;
    return std::find(classes.begin(), classes.end(), className) != classes.end();
}

// Separates a handle that is no entry reference (kIOReturnBadArgument) from a valid one whose
// entry was removed (kIOReturnNotFound). The output is written only on success.
kern_return_t IORegistry::GetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (entryID == nullptr) return kIOReturnBadArgument;
    auto ref = m_refs.find(entry);
    if (ref == m_refs.end() || ref->second.kind != RefKind::Entry) return kIOReturnBadArgument;
    if (!m_entries.count(ref->second.entry)) return kIOReturnNotFound;
    *entryID = ref->second.entry;
    return kIOReturnSuccess;
}

// The value is copied into its own reference, so it stays readable and unchanged after the
// property is changed or the entry is removed, until the caller releases it.
IOPropertyRef IORegistry::CreateProperty(io_registry_entry_t entry, const char* key) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (key == nullptr) return IO_OBJECT_NULL;
    auto ref = m_refs.find(entry);
    if (ref == m_refs.end() || ref->second.kind != RefKind::Entry) return IO_OBJECT_NULL;
    std::optional<IOPropertyValue> value = ReadProperty(ref->second.entry, key);
    if (!value) return IO_OBJECT_NULL;
    Ref property;
    property.kind = RefKind::Property;
    property.value = std::move(*value);
    return NewRef(std::move(property));
}

// The entry's own value wins over anything further away. Options 0x1 then searches the descendants
// and 0x3 the ancestors; 0x2 without the recursive bit searches nothing more.
IOPropertyRef IORegistry::SearchProperty(io_registry_entry_t entry, const char* plane,
                                         const char* key, IOOptionBits options) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (key == nullptr || plane == nullptr || std::strcmp(plane, kIOServicePlane) != 0)
        return IO_OBJECT_NULL;
    auto ref = m_refs.find(entry);
    if (ref == m_refs.end() || ref->second.kind != RefKind::Entry) return IO_OBJECT_NULL;
    uint64_t start = ref->second.entry;
    if (!m_entries.count(start)) return IO_OBJECT_NULL;

    std::optional<IOPropertyValue> found = ReadProperty(start, key);
    if (!found && (options & kIORegistryIterateRecursively)) {
        if (options & kIORegistryIterateParents) {
            // Climbs until a value is found or the parent is 0, so the nearest ancestor that has
            // the key supplies it.
            for (uint64_t id = m_entries.at(start).parent; id != 0 && !found;) {
                auto it = m_entries.find(id);
                if (it == m_entries.end()) break;
                found = ReadProperty(id, key);
                id = it->second.parent;
            }
        } else {
            // Depth first over the children, in the order they were attached.
            std::vector<uint64_t> pending(m_entries.at(start).children.rbegin(),
                                          m_entries.at(start).children.rend());
            while (!pending.empty() && !found) {
                uint64_t id = pending.back();
                pending.pop_back();
                auto it = m_entries.find(id);
                if (it == m_entries.end()) continue;
                found = ReadProperty(id, key);
                pending.insert(pending.end(), it->second.children.rbegin(),
                               it->second.children.rend());
            }
        }
    }
    if (!found) return IO_OBJECT_NULL;
    Ref property;
    property.kind = RefKind::Property;
    property.value = std::move(*found);
    return NewRef(std::move(property));
}

kern_return_t IORegistry::GetParentEntry(io_registry_entry_t entry, const char* plane,
                                         io_registry_entry_t* parent) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (parent == nullptr) return kIOReturnBadArgument;
    *parent = IO_OBJECT_NULL;
    if (plane == nullptr || std::strcmp(plane, kIOServicePlane) != 0) return kIOReturnBadArgument;
    auto ref = m_refs.find(entry);
    if (ref == m_refs.end() || ref->second.kind != RefKind::Entry) return kIOReturnBadArgument;
    auto it = m_entries.find(ref->second.entry);
    if (it == m_entries.end()) return kIOReturnNotFound;
    // A root has parent 0 and ends a climb with kIOReturnNotFound, with the output already set to
    // null.
    if (it->second.parent == 0 || !m_entries.count(it->second.parent)) return kIOReturnNotFound;
    Ref up;
    up.kind = RefKind::Entry;
    up.entry = it->second.parent;
    *parent = NewRef(std::move(up));
    return kIOReturnSuccess;
}

void IORegistry::SetTaskCredentials(task_port_t task, IOTaskCredentials credentials) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_credentials[task] = credentials;
}

// Credentials that were set win, even for the process's own task. Any other task gets the
// defaults: both identifiers UINT32_MAX and no local session, so a provider can tell that nothing
// is known of it.
IOTaskCredentials IORegistry::TaskCredentials(task_port_t task) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_credentials.find(task);
    if (it != m_credentials.end()) return it->second;
    IOTaskCredentials credentials;
    if (task == kIOSelfTaskPort) {
        credentials.uid = static_cast<uint32_t>(getuid());
        credentials.gid = static_cast<uint32_t>(getgid());
        credentials.localSession = true;
    }
    return credentials;
}

// Runs in three steps: find the provider under the lock, let it make the client without the lock,
// then take the lock again to record the connection. Holding the lock throughout would block other
// threads for as long as the provider takes. The provider is a borrowed pointer and must outlive
// the call.
kern_return_t IORegistry::ServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                                      io_connect_t* connect) {
    IOUserClientProvider* provider = nullptr;
    uint64_t entryId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (connect == nullptr) return kIOReturnBadArgument;
        *connect = IO_OBJECT_NULL;
        auto ref = m_refs.find(service);
        if (ref == m_refs.end() || ref->second.kind != RefKind::Entry) return kIOReturnBadArgument;
        auto it = m_entries.find(ref->second.entry);
        if (it == m_entries.end()) return kIOReturnNoDevice;
        provider = it->second.provider;
        entryId = it->first;
    }
    if (provider == nullptr) return kIOReturnUnsupported;
    IOOpeningTask opener;
    opener.task = owningTask;
    opener.credentials = TaskCredentials(owningTask);
    std::unique_ptr<IOUserClient> client;
    IOReturn result = provider->NewUserClientForTask(opener, type, client);
    if (result != kIOReturnSuccess) return result;
    // A provider that reports success but gives no client counts as a failure, because a
    // connection without a client means a removed service to CallMethod. Failed opens leave the
    // output null and do not raise m_totalOpens.
    if (!client) return kIOReturnError;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Ref connection;
    connection.kind = RefKind::Connection;
    connection.entry = entryId;
    connection.client = std::shared_ptr<IOUserClient>(std::move(client));
    *connect = NewRef(std::move(connection));
    ++m_totalOpens;
    return kIOReturnSuccess;
}

kern_return_t IORegistry::CallMethod(io_connect_t connection, uint32_t selector,
                                     const uint64_t* input, uint32_t inputCount,
                                     const void* inputStruct, size_t inputStructSize,
                                     uint64_t* output, uint32_t* outputCount, void* outputStruct,
                                     size_t* outputStructSize) {
    // This second owner keeps the client alive through the call even if another thread closes the
    // connection or removes the service meanwhile. Calls on one connection are not serialised
    // here, so a client used from several threads needs its own locking.
    std::shared_ptr<IOUserClient> client;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto ref = m_refs.find(connection);
        if (ref == m_refs.end() || ref->second.kind != RefKind::Connection)
            return kIOReturnBadArgument;
        client = ref->second.client;
    }
    // The service went away under an open connection.
    if (!client) return kIOReturnNoDevice;
    return client->ExternalMethod(selector, input, inputCount, inputStruct, inputStructSize, output,
                                  outputCount, outputStruct, outputStructSize);
}

kern_return_t IORegistry::ServiceClose(io_connect_t connection) {
    // Declared outside the locked block so that, if this is the last owner, the client is
    // destroyed after the lock is released. A call still running in CallMethod delays that until
    // it returns.
    std::shared_ptr<IOUserClient> client;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto ref = m_refs.find(connection);
        if (ref == m_refs.end() || ref->second.kind != RefKind::Connection)
            return kIOReturnBadArgument;
        client = std::move(ref->second.client);
        m_refs.erase(ref);
    }
    return kIOReturnSuccess;
}

// Works on stale entry handles too, since it looks only at the reference and not at the entry. A
// second release of the same handle finds nothing and gives kIOReturnBadArgument.
kern_return_t IORegistry::Release(io_object_t object) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto ref = m_refs.find(object);
    if (ref == m_refs.end()) return kIOReturnBadArgument;
    // A connection is given back with IOServiceClose, not released.
    if (ref->second.kind == RefKind::Connection) return kIOReturnBadArgument;
    m_refs.erase(ref);
    return kIOReturnSuccess;
}

bool IORegistry::PropertyString(IOPropertyRef property, std::string* text) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto ref = m_refs.find(property);
    if (text == nullptr || ref == m_refs.end() || ref->second.kind != RefKind::Property ||
        ref->second.value.kind != IOPropertyValue::Kind::Text)
        return false;
    *text = ref->second.value.text;
    return true;
}

// Fills exactly `size` bytes or returns false with the buffer untouched. Data shorter than `size`
// is refused, while a longer value gives its first `size` bytes, which for a number are the low
// ones.
bool IORegistry::PropertyBytes(IOPropertyRef property, void* bytes, size_t size) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto ref = m_refs.find(property);
    if (bytes == nullptr || ref == m_refs.end() || ref->second.kind != RefKind::Property ||
        ref->second.value.kind == IOPropertyValue::Kind::Text)
        return false;
    const std::vector<uint8_t>& value = ref->second.value.bytes;
    if (value.size() < size) {
        // A number reads into a wider field with zero extension.
        if (ref->second.value.kind != IOPropertyValue::Kind::Number) return false;
        // Clearing the whole buffer first supplies the upper bytes: a 4-byte number 5 read into 8
        // bytes copies 05 00 00 00 and leaves four zeros after it.
        std::memset(bytes, 0, size);
    }
    std::memcpy(bytes, value.data(), std::min(size, value.size()));
    return true;
}
