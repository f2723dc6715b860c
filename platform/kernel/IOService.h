#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/iokit/IOKitTypes.h"
#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/OSContainers.h"

namespace kernel {

class IOUserClient;

// A node of the kernel's service tree: it hangs below its providers and
// serves its clients. Attaching makes each side hold a reference to the
// other until they detach. The life cycle is the kernel's: init, attach,
// probe, start; and at the end terminate, which the stand-in finishes at
// once (the clients first, then willTerminate, stop, detach and
// didTerminate on each provider, then finalize).
class IOService : public OSObject {
    OSDeclareDefaultStructors(IOService)

public:
    // Takes a copy of the properties (the matching personality).
    virtual bool init(OSDictionary* properties = nullptr);

    virtual IOService* probe(IOService* provider, int32_t* score);
    virtual bool start(IOService* provider);
    virtual void stop(IOService* provider);
    virtual bool terminate(IOOptionBits options = 0);
    virtual bool willTerminate(IOService* provider, IOOptionBits options);
    virtual bool didTerminate(IOService* provider, IOOptionBits options, bool* defer);
    virtual bool finalize(IOOptionBits options);
    // Attaching twice to the same provider succeeds once more and changes nothing.
    virtual bool attach(IOService* provider);
    virtual void detach(IOService* provider);
    // The base refuses: a service makes user clients only when it says how.
    virtual IOReturn newUserClient(task_t owningTask, void* securityID, uint32_t type,
                                   OSDictionary* properties, IOUserClient** handler);

    // One client at a time may hold the service open.
    virtual bool open(IOService* forClient, IOOptionBits options = 0);
    virtual void close(IOService* forClient, IOOptionBits options = 0);
    bool isOpen(const IOService* forClient = nullptr) const;
    // Calls of open() so far, granted or not.
    unsigned openAttempts() const { return m_openAttempts; }

    // Makes the service visible to applications.
    void registerService(IOOptionBits options = 0);
    bool isRegistered() const { return m_registered; }
    bool isInactive() const { return m_inactive; }

    // The first provider, or null.
    IOService* getProvider() const;
    // A snapshot of the clients, in the order they attached (one reference).
    OSIterator* getClientIterator() const;
    unsigned getClientCount() const;

    // The service's own property (not retained), or null.
    OSObject* getProperty(const char* key) const;
    void setProperty(const char* key, const OSObject* value);
    void setProperty(const char* key, uint64_t number, unsigned numberOfBits);
    void setProperty(const char* key, const char* text);

protected:
    void free() override;

private:
    mutable std::recursive_mutex m_lock;
    OSDictionary* m_properties = nullptr;
    std::vector<IOService*> m_providers;
    std::vector<IOService*> m_clients;
    IOService* m_openedBy = nullptr;
    unsigned m_openAttempts = 0;
    bool m_registered = false;
    bool m_inactive = false;
};

}  // namespace kernel
