/*
 * Keeps the tree of services: properties, provider and client links, exclusive opening, and
 * teardown. Attaching links two services both ways, each holding a reference to the other, and
 * detaching undoes both. Termination marks a service inactive, ends its clients first, then stops
 * and detaches it from its providers. A lock in each service guards its lists and flags, and
 * changing a link takes both services' locks together.
 */
#include "platform/kernel/IOService.h"

#include <algorithm>

namespace kernel {

OSDefineMetaClassAndStructors(IOService, OSObject)

bool IOService::init(OSDictionary* properties) {
    if (!OSObject::init()) return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A table already made by setProperty() is kept, and the entries given here are added over it.
    if (m_properties == nullptr) m_properties = OSDictionary::withCapacity(8);
    if (properties != nullptr)
        for (unsigned i = 0; i < properties->getCount(); ++i) {
            const char* key = properties->getKey(i)->getCStringNoCopy();
            m_properties->setObject(key, properties->getObject(key));
        }
    return true;
}

void IOService::free() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_properties != nullptr) m_properties->release();
        m_properties = nullptr;
    }
    OSObject::free();
}

// Accepts and leaves the score alone, so without an override MatchPersonality() reports the
// personality's own value.
IOService* IOService::probe(IOService* /*provider*/, int32_t* /*score*/) {
    return this;
}

bool IOService::start(IOService* provider) {
    return provider != nullptr && !m_inactive;
}

void IOService::stop(IOService* /*provider*/) {}

bool IOService::terminate(IOOptionBits options) {
    std::vector<IOService*> clients;
    std::vector<IOService*> providers;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Makes termination run once: a second or nested call answers false. From here on,
        // attach() and open() refuse this service too.
        if (m_inactive) return false;
        m_inactive = true;
        m_registered = false;
        // Works on copies, as the detaching below changes the member lists. The extra references
        // keep each listed service alive until its turn is over.
        clients = m_clients;
        providers = m_providers;
        for (IOService* service : clients) service->retain();
        for (IOService* service : providers) service->retain();
    }
    // Detaching drops the providers' references to this service. For a driver started by
    // MatchPersonality() that may be the last one, so this reference covers the rest of the
    // method.
    retain();
    // Clients end first, while this service is still attached to its own providers, so their
    // stop() can still work through it.
    for (IOService* client : clients) {
        client->terminate(options);
        client->release();
    }
    for (IOService* provider : providers) {
        willTerminate(provider, options);
        // stop() runs before detach(), so getProvider() still answers the provider during the
        // override.
        stop(provider);
        detach(provider);
        bool defer = false;
        didTerminate(provider, options, &defer);
        provider->release();
    }
    finalize(options);
    release();
    return true;
}

bool IOService::willTerminate(IOService* /*provider*/, IOOptionBits /*options*/) {
    return true;
}

bool IOService::didTerminate(IOService* /*provider*/, IOOptionBits /*options*/, bool* defer) {
    if (defer != nullptr) *defer = false;
    return true;
}

bool IOService::finalize(IOOptionBits /*options*/) {
    return true;
}

bool IOService::attach(IOService* provider) {
    if (provider == nullptr || provider == this) return false;
    // Takes both locks without risk of deadlock when another thread locks the same pair the other
    // way round. Holding both also keeps a terminate() from slipping in between the inactive test
    // and the linking.
    std::scoped_lock guard(m_lock, provider->m_lock);
    // Attaching twice succeeds without a second link or more references, so one detach() is
    // enough.
    if (std::find(m_providers.begin(), m_providers.end(), provider) != m_providers.end())
        return true;
    if (m_inactive || provider->m_inactive) return false;
    provider->retain();
    m_providers.push_back(provider);
    retain();
    provider->m_clients.push_back(this);
    return true;
}

void IOService::detach(IOService* provider) {
    if (provider == nullptr) return;
    {
        std::scoped_lock guard(m_lock, provider->m_lock);
        auto up = std::find(m_providers.begin(), m_providers.end(), provider);
        // Not attached means no references to give back, so a repeated detach does nothing.
        if (up == m_providers.end()) return;
        m_providers.erase(up);
        auto down = std::find(provider->m_clients.begin(), provider->m_clients.end(), this);
        if (down != provider->m_clients.end()) provider->m_clients.erase(down);
        // A client that leaves without close() would otherwise block the provider for later
        // openers.
        if (provider->m_openedBy == this) provider->m_openedBy = nullptr;
    }
    // Both references go after the locks: either side may be freed here.
    provider->release();
    release();
}

IOReturn IOService::newUserClient(task_t /*owningTask*/, void* /*securityID*/, uint32_t /*type*/,
                                  OSDictionary* /*properties*/, IOUserClient** /*handler*/) {
    return kIOReturnUnsupported;
}

bool IOService::open(IOService* forClient, IOOptionBits /*options*/) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Counts refused attempts as well.
    ++m_openAttempts;
    if (forClient == nullptr || m_inactive) return false;
    // The present opener may open again, but openings do not nest: a single close() ends them.
    if (m_openedBy != nullptr && m_openedBy != forClient) return false;
    m_openedBy = forClient;
    return true;
}

void IOService::close(IOService* forClient, IOOptionBits /*options*/) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A close from a service that is not the opener is ignored.
    if (m_openedBy == forClient) m_openedBy = nullptr;
}

bool IOService::isOpen(const IOService* forClient) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Null asks whether anyone has the service open; otherwise only the named client counts.
    return forClient == nullptr ? m_openedBy != nullptr : m_openedBy == forClient;
}

void IOService::registerService(IOOptionBits /*options*/) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_inactive) m_registered = true;
}

IOService* IOService::getProvider() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The provider attached first, without a reference for the caller; retain it if it must
    // outlast a detach, as RemoveUsbMassStorage() does.
    return m_providers.empty() ? nullptr : m_providers.front();
}

OSIterator* IOService::getClientIterator() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Built from a copy of the client list, so later attaching or detaching does not change the
    // list being walked.
    return OSCollectionIterator::withObjects(
        std::vector<OSObject*>(m_clients.begin(), m_clients.end()));
}

unsigned IOService::getClientCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<unsigned>(m_clients.size());
}

OSObject* IOService::getProperty(const char* key) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_properties == nullptr ? nullptr : m_properties->getObject(key);
}

void IOService::setProperty(const char* key, const OSObject* value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Makes the table on demand, for properties set before init().
    if (m_properties == nullptr) m_properties = OSDictionary::withCapacity(8);
    m_properties->setObject(key, value);
}

void IOService::setProperty(const char* key, uint64_t number, unsigned numberOfBits) {
    OSNumber* value = OSNumber::withNumber(number, numberOfBits);
    if (value == nullptr) return;
    setProperty(key, value);
    // The table holds its own reference to the value, so the one from creation is given back.
    value->release();
}

void IOService::setProperty(const char* key, const char* text) {
    OSString* value = OSString::withCString(text);
    // If no string object can be made, the property keeps its former value.
    if (value == nullptr) return;
    setProperty(key, value);
    value->release();
}

}  // namespace kernel
