// The registry stand-in behind the OS layer: matching, properties, the
// user-client seam and the reference accounting the scan tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/iokit/IOKitLib.h"
#include "platform/iokit/IORegistry.h"

namespace {

// Copies the input of a call to its output, so a test can see that data went through the
// connection in both directions.
class EchoClient : public IOUserClient {
public:
    explicit EchoClient(int* calls) : m_calls(calls) {}
    IOReturn ExternalMethod(uint32_t selector, const uint64_t*, uint32_t, const void* in,
                            size_t inSize, uint64_t*, uint32_t*, void* out,
                            size_t* outSize) override {
        // Counted before the checks, so a call refused for its arguments counts too.
        ++*m_calls;
        // On entry outSize is the room in the output buffer, on return the number of bytes
        // written. The check keeps the copy within that room.
        if (selector != 0 || *outSize < inSize) return kIOReturnBadArgument;
        std::memcpy(out, in, inSize);
        *outSize = inSize;
        return kIOReturnSuccess;
    }

private:
    // Not owned. It points to the counter in the provider, so the count can still be read after
    // the connection and its client are gone.
    int* m_calls;
};

// Creates an echo client for each connection of type 0. Any other type is refused and leaves the
// client pointer untouched.
class EchoProvider : public IOUserClientProvider {
public:
    IOReturn NewUserClient(task_port_t, uint32_t type,
                           std::unique_ptr<IOUserClient>& client) override {
        if (type != 0) return kIOReturnBadArgument;
        client = std::make_unique<EchoClient>(&calls);
        return kIOReturnSuccess;
    }
    int calls = 0;
};

// Builds one chain of entries for each test: the USB device at the top, the driver service below
// it, then a middle entry, then the media.
class RegistryRig : public ::testing::Test {
protected:
    RegistryRig() : registry(IORegistry::Instance()) {
        // The registry is shared by the whole process, so leftovers are dropped before the chain
        // is built.
        registry.Reset();
        usb = registry.AddEntry(0, {"IOUSBHostDevice", "IOUSBDevice", "IOService"});
        registry.SetProperty(usb, "idProduct", IOPropertyValue::Number(0x7201, 2));
        service = registry.AddEntry(usb, {"DriverClass", "IOService"});
        // The inner call inserts the middle entry, which puts the media two levels below the
        // service. A search that looks only at direct children would miss the disk name.
        media = registry.AddEntry(registry.AddEntry(service, {"Middle"}), {"IOMedia"});
        registry.SetProperty(media, "BSD Name", IOPropertyValue::Text("disk7"));
        // The registry gets the address of a member, so the provider has to live as long as the
        // entry may use it.
        registry.SetUserClientProvider(service, &provider);
    }
    // The body runs before the members are destroyed, so the registry is emptied while the
    // provider still exists.
    ~RegistryRig() override { registry.Reset(); }

    // The first service of a class (a reference the test releases).
    io_service_t First(const char* className) {
        io_iterator_t iterator = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching(className),
                                               &iterator),
                  kIOReturnSuccess);
        // Gives the null object when nothing matches. The service holds its own reference and
        // stays valid after the iterator is released.
        io_service_t s = IOIteratorNext(iterator);
        IOObjectRelease(iterator);
        return s;
    }

    IORegistry& registry;
    EchoProvider provider;
    uint64_t usb = 0, service = 0, media = 0;
};

}  // namespace

TEST_F(RegistryRig, MatchingFindsDerivedClassesAndConsumesTheDescription) {
    // The device lists IOUSBHostDevice first, so this finds it through a further class in its
    // list.
    io_service_t s = First("IOUSBDevice");
    ASSERT_NE(s, IO_OBJECT_NULL);
    uint64_t id = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(s, &id), kIOReturnSuccess);
    EXPECT_EQ(id, usb);
    EXPECT_TRUE(IOObjectConformsTo(s, "IOUSBDevice"));
    EXPECT_TRUE(IOObjectConformsTo(s, "IOUSBHostDevice"));
    EXPECT_FALSE(IOObjectConformsTo(s, "DriverClass"));
    IOObjectRelease(s);
    // The test never releases the matching description itself, so zero shows that the lookup
    // consumed it.
    EXPECT_EQ(registry.LiveReferenceCount(), 0u);
    EXPECT_EQ(First("NoSuchClass"), IO_OBJECT_NULL);
    EXPECT_EQ(registry.LiveReferenceCount(), 0u);
}

TEST_F(RegistryRig, PropertySearchBelowAndAbove) {
    io_service_t s = First("DriverClass");
    // Not on the service itself ...
    EXPECT_EQ(IORegistryEntryCreateCFProperty(s, "BSD Name"), IO_OBJECT_NULL);
    // Without options the search stays on the entry itself.
    EXPECT_EQ(IORegistryEntrySearchCFProperty(s, kIOServicePlane, "BSD Name", 0), IO_OBJECT_NULL);
    // ... but two levels below it.
    IOPropertyRef name = IORegistryEntrySearchCFProperty(s, kIOServicePlane, "BSD Name",
                                                         kIORegistryIterateRecursively);
    std::string text;
    ASSERT_TRUE(IOPropertyGetString(name, &text));
    EXPECT_EQ(text, "disk7");
    IOObjectRelease(name);
    // The product identifier is found above with the parents option, and reads as 4 bytes.
    IOPropertyRef product = IORegistryEntrySearchCFProperty(
        s, kIOServicePlane, "idProduct", kIORegistryIterateRecursively | kIORegistryIterateParents);
    // The filler shows which bytes are written. The number 0x7201 is stored with two bytes but
    // read as four: 01 72 in little-endian order, then zeros that must replace the filler.
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(IOPropertyGetBytes(product, bytes, 4));
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x72);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_FALSE(IOPropertyGetString(product, &text));
    IOObjectRelease(product);

    io_registry_entry_t parent = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryEntryGetParentEntry(s, kIOServicePlane, &parent), kIOReturnSuccess);
    EXPECT_TRUE(IOObjectConformsTo(parent, "IOUSBDevice"));
    io_registry_entry_t top = IO_OBJECT_NULL;
    // The USB device was added at the top, so asking for its parent fails and leaves nothing to
    // release.
    EXPECT_NE(IORegistryEntryGetParentEntry(parent, kIOServicePlane, &top), kIOReturnSuccess);
    IOObjectRelease(parent);
    IOObjectRelease(s);
    EXPECT_EQ(registry.LiveReferenceCount(), 0u);
}

TEST_F(RegistryRig, ConnectionServesCallsUntilTheServiceGoes) {
    io_service_t s = First("DriverClass");
    io_connect_t connection = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceOpen(s, mach_task_self(), 0, &connection), kIOReturnSuccess);
    uint8_t in[80] = {1, 2, 3};
    uint8_t out[80] = {};
    size_t outSize = sizeof(out);
    EXPECT_EQ(
        IOConnectCallMethod(connection, 0, nullptr, 0, in, 80, nullptr, nullptr, out, &outSize),
        kIOReturnSuccess);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(registry.OpenConnectionCount(), 1u);

    // The drive is unplugged under the open connection.
    registry.RemoveEntry(usb);
    EXPECT_EQ(
        IOConnectCallMethod(connection, 0, nullptr, 0, in, 80, nullptr, nullptr, out, &outSize),
        kIOReturnNoDevice);
    uint64_t id = 0;
    EXPECT_NE(IORegistryEntryGetRegistryEntryID(s, &id), kIOReturnSuccess);
    EXPECT_FALSE(IOObjectConformsTo(s, "DriverClass"));
    // Closing must still succeed after the removal, because the handle itself has to be given
    // back.
    EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
    IOObjectRelease(s);
    // Only the first call reached the client; the second was answered before it.
    EXPECT_EQ(provider.calls, 1);
    EXPECT_EQ(registry.LiveReferenceCount(), 0u);
    EXPECT_FALSE(registry.HasEntry(media));
}

TEST_F(RegistryRig, IteratorSkipsServicesThatWentAway) {
    // This service stands outside the USB chain, so it survives the removal below.
    uint64_t second = registry.AddEntry(0, {"DriverClass", "IOService"});
    io_iterator_t iterator = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("DriverClass"),
                                           &iterator),
              kIOReturnSuccess);
    // The iterator already exists here, so the removed service has to be skipped on the way, not
    // at matching time.
    registry.RemoveEntry(usb);
    io_service_t s = IOIteratorNext(iterator);
    uint64_t id = 0;
    ASSERT_EQ(IORegistryEntryGetRegistryEntryID(s, &id), kIOReturnSuccess);
    EXPECT_EQ(id, second);
    EXPECT_EQ(IOIteratorNext(iterator), IO_OBJECT_NULL);
    IOObjectRelease(s);
    IOObjectRelease(iterator);
    EXPECT_EQ(registry.LiveReferenceCount(), 0u);
}

TEST_F(RegistryRig, OpeningWithoutProviderOrWrongTypeFails) {
    uint64_t bare = registry.AddEntry(0, {"Bare"});
    (void)bare;
    io_service_t s = First("Bare");
    io_connect_t connection = IO_OBJECT_NULL;
    EXPECT_NE(IOServiceOpen(s, mach_task_self(), 0, &connection), kIOReturnSuccess);
    EXPECT_EQ(connection, IO_OBJECT_NULL);
    IOObjectRelease(s);
    s = First("DriverClass");
    // The provider accepts only type 0, so type 5 is refused although the service has a provider.
    EXPECT_NE(IOServiceOpen(s, mach_task_self(), 5, &connection), kIOReturnSuccess);
    IOObjectRelease(s);
    EXPECT_EQ(registry.OpenConnectionCount(), 0u);
    EXPECT_EQ(registry.LiveReferenceCount(), 0u);
    // A released object cannot be released twice.
    EXPECT_NE(IOObjectRelease(s), kIOReturnSuccess);
}
