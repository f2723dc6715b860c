// The kernel stand-in under the driver: the object runtime, the property
// list reader, task address maps and memory descriptors, and the user-side
// bridge with the opener's credentials.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/iokit/IOKitLib.h"
#include "platform/iokit/IORegistry.h"
#include "platform/kernel/IOLib.h"
#include "platform/kernel/IOMemoryDescriptor.h"
#include "platform/kernel/IOUserClient.h"
#include "platform/kernel/OSContainers.h"
#include "platform/kernel/UserClientBridge.h"

namespace {

using namespace kernel;

// Output of a command line, or empty when it fails.
std::string RunCommand(const std::string& command) {
    // popen starts a shell, so it succeeds even when the program named in the line cannot be
    // found; that failure shows only in the exit status read at the end.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
    // pclose waits for the child and returns its status. A nonzero status throws away what was
    // already read, so half a document from a failed writer never reaches the reader under test.
    return pclose(pipe) == 0 ? output : std::string();
}

TEST(PropertyListReader, ReadsWhatAnIndependentWriterWrote) {
    // Python's writer makes the document; ordering of keys is its own.
    const std::string xml = RunCommand(
        "python3 -c \"import plistlib,sys; sys.stdout.buffer.write(plistlib.dumps({"
        "'Name': 'A & <B>', 'Big': 0xFFFFFFFFFFFF, 'Zero': 0, 'On': True, 'Empty': '',"
        "'Nested': {'VendorID': 7531, 'ProductID_1TB': 28934}, 'Off': False}, sort_keys=False))\"");
    ASSERT_FALSE(xml.empty());
    // Taken before parsing, so that after the one release at the end any object the reader still
    // holds shows as a difference.
    const size_t before = OSObject::LiveObjectCount();
    std::string error;
    OSDictionary* top = OSDynamicCast(OSDictionary, OSUnserializeXML(xml.c_str(), &error));
    ASSERT_NE(top, nullptr) << error;
    // Seven are the outer keys alone; the two inside Nested belong to that dictionary's own count.
    ASSERT_EQ(top->getCount(), 7u);
    // The document's order is kept.
    const char* order[] = {"Name", "Big", "Zero", "On", "Empty", "Nested", "Off"};
    for (unsigned i = 0; i < 7; ++i) EXPECT_TRUE(top->getKey(i)->isEqualTo(order[i])) << i;
    // In the document the ampersand and angle brackets stand as entities, so equality here proves
    // that the reader decodes them.
    EXPECT_STREQ(OSDynamicCast(OSString, top->getObject("Name"))->getCStringNoCopy(), "A & <B>");
    // The value needs 48 bits, so a reader that kept only 32 would return 0xFFFFFFFF.
    EXPECT_EQ(OSDynamicCast(OSNumber, top->getObject("Big"))->unsigned64BitValue(),
              0xFFFFFFFFFFFFull);
    EXPECT_EQ(OSDynamicCast(OSNumber, top->getObject("Zero"))->unsigned32BitValue(), 0u);
    EXPECT_TRUE(OSDynamicCast(OSBoolean, top->getObject("On"))->isTrue());
    EXPECT_FALSE(OSDynamicCast(OSBoolean, top->getObject("Off"))->isTrue());
    // An empty element must still give a string object under its key, not a missing entry.
    EXPECT_STREQ(OSDynamicCast(OSString, top->getObject("Empty"))->getCStringNoCopy(), "");
    OSDictionary* nested = OSDynamicCast(OSDictionary, top->getObject("Nested"));
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(OSDynamicCast(OSNumber, nested->getObject("ProductID_1TB"))->unsigned32BitValue(),
              28934u);
    // Only the top reference is owned here. The strings, numbers and nested dictionary from
    // getObject are borrowed and must go with the dictionary, which the count below checks.
    top->release();
    EXPECT_EQ(OSObject::LiveObjectCount(), before);
}

TEST(PropertyListReader, RefusesBrokenDocumentsWithoutLeaking) {
    const size_t before = OSObject::LiveObjectCount();
    const char* broken[] = {
        "",
        "<plist><dict><key>A</key><string>x</string>",              // unclosed
        "<plist><dict><string>x</string></dict></plist>",           // value without key
        "<plist><dict><key>A</key><integer>-1</integer></dict></plist>",
        "<plist><dict><key>A</key><integer>12x</integer></dict></plist>",
        "<plist><dict><key>A</key><real>1.5</real></dict></plist>",  // not read here
        "<plist><dict><key>A</key><string>&bogus;</string></dict></plist>",
    };
    for (const char* text : broken) {
        // Fresh in each round, so text left by an earlier document cannot satisfy the check for a
        // message.
        std::string error;
        OSObject* object = OSUnserializeXML(text, &error);
        EXPECT_EQ(object, nullptr) << text;
        EXPECT_FALSE(error.empty()) << text;
        // A document accepted by mistake is released, so the final count tells only of objects
        // lost inside the reader.
        if (object != nullptr) object->release();
    }
    EXPECT_EQ(OSObject::LiveObjectCount(), before);
}

TEST(ObjectRuntime, ClassesByNameAndTheirAncestry) {
    const size_t before = OSObject::LiveObjectCount();
    OSObject* object = OSMetaClass::allocClassWithName("IOUserClient");
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->metaCastTo("IOService"));
    EXPECT_TRUE(object->metaCastTo("OSObject"));
    EXPECT_FALSE(object->metaCastTo("OSString"));
    EXPECT_NE(OSDynamicCast(IOService, object), nullptr);
    EXPECT_EQ(OSDynamicCast(OSString, object), nullptr);
    EXPECT_EQ(OSMetaClass::allocClassWithName("NoSuchClass"), nullptr);
    // Arms a single failure for this one class: the next request answers null and the one after it
    // succeeds.
    OSMetaClass::FailAllocations("OSString", 1);
    EXPECT_EQ(OSMetaClass::allocClassWithName("OSString"), nullptr);
    OSObject* string = OSMetaClass::allocClassWithName("OSString");
    EXPECT_NE(string, nullptr);
    // The two are the user client and the second string; the unknown name and the failed
    // allocation must leave nothing counted.
    EXPECT_EQ(OSObject::LiveObjectCount(), before + 2);
    string->release();
    object->release();
    EXPECT_EQ(OSObject::LiveObjectCount(), before);
}

TEST(ServiceTree, AttachHoldsBothSidesAndTerminateUnwinds) {
    const size_t before = OSObject::LiveObjectCount();
    IOService* provider = new IOService;
    IOService* client = new IOService;
    IOService* other = new IOService;
    ASSERT_TRUE(provider->init() && client->init() && other->init());
    ASSERT_TRUE(client->attach(provider));
    EXPECT_TRUE(client->attach(provider));  // again: nothing changes
    EXPECT_EQ(provider->getClientCount(), 1u);
    // One reference comes from new and one from the attachment. Had the repeated attach retained
    // again, this would read 3.
    EXPECT_EQ(client->getRetainCount(), 2);
    EXPECT_EQ(client->getProvider(), provider);
    // The count falls from 2 to 1, so the pointer stays usable only until terminate drops the
    // attachment.
    client->release();  // the attachment keeps it
    // One client at a time holds the provider open.
    EXPECT_TRUE(provider->open(client));
    EXPECT_FALSE(provider->open(other));
    EXPECT_TRUE(provider->isOpen(client));
    EXPECT_TRUE(provider->terminate());
    EXPECT_FALSE(provider->terminate());
    // The client went with it: detached, its hold on the provider ended,
    // and with its last reference gone it was freed.
    EXPECT_EQ(provider->getClientCount(), 0u);
    // Without an argument the question is whether anyone holds the provider open. The client
    // pointer is no longer valid by now, so it cannot be passed.
    EXPECT_FALSE(provider->isOpen());
    // It was never attached and its open was refused, so the reference from new is its last.
    other->release();
    provider->release();
    EXPECT_EQ(OSObject::LiveObjectCount(), before);
}

TEST(MemoryDescriptor, PreparesOnlyWhatTheTaskMaps) {
    // Tasks are found by port in state shared between tests; the reset keeps ranges mapped
    // elsewhere from showing up here.
    KernelTask::ResetUserTasks();
    KernelTask* task = KernelTask::ForUserPort(0x4242);
    std::vector<uint8_t> memory(256, 0x5A);
    const uint64_t address = reinterpret_cast<uintptr_t>(memory.data());
    // Only the first 128 of the 256 bytes are mapped. The rest is valid memory of this process, so
    // a refusal there comes from the task's map and not from a bad pointer.
    task->MapRange(address, 128);
    const struct {
        uint64_t offset;
        uint64_t length;
        IOReturn expected;
    } cases[] = {{0, 128, kIOReturnSuccess},
                 {64, 64, kIOReturnSuccess},
                 {64, 65, kIOReturnVMError},
                 {128, 1, kIOReturnVMError},
                 {0, ~uint64_t(0), kIOReturnVMError}};
    // The range 64+64 ends exactly at the mapped end, 128, and passes; 64+65 ends at 129 and fails
    // by one byte. In the last case address plus length wraps round to address - 1, so a check
    // comparing only the sum with the end would let it through.
    for (const auto& c : cases) {
        IOMemoryDescriptor* descriptor =
            IOMemoryDescriptor::withAddressRange(address + c.offset, c.length, kIODirectionIn, task);
        // Creation succeeds for unmapped ranges too; the range is judged in prepare.
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->prepare(), c.expected) << c.offset << "+" << c.length;
        if (c.expected == kIOReturnSuccess) {
            IOMemoryMap* mapping = descriptor->map();
            ASSERT_NE(mapping, nullptr);
            EXPECT_EQ(mapping->getVirtualAddress(), address + c.offset);
            // The mapping is a reference of its own, given back before complete ends the
            // preparation.
            mapping->release();
            EXPECT_EQ(descriptor->complete(), kIOReturnSuccess);
        } else {
            // A descriptor whose prepare failed must give no mapping, and it gets no complete
            // either.
            EXPECT_EQ(descriptor->map(), nullptr);
        }
        descriptor->release();
    }
    // The process's own task maps the process, not the null page.
    KernelTask* own = KernelTask::ForUserPort(mach_task_self());
    EXPECT_TRUE(own->IsMapped(address, memory.size()));
    EXPECT_FALSE(own->IsMapped(16, 16));
    KernelTask::ResetUserTasks();
}

TEST(MemoryDescriptor, DataEnterOnlyAnInboundDescriptor) {
    uint8_t memory[16] = {};
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Both descriptors cover the same 16 bytes, so what enters through the inbound one can be read
    // back through the outbound one.
    IOMemoryDescriptor* out = IOMemoryDescriptor::withAddress(memory, sizeof(memory), kIODirectionOut);
    IOMemoryDescriptor* in = IOMemoryDescriptor::withAddress(memory, sizeof(memory), kIODirectionIn);
    EXPECT_EQ(in->writeBytes(0, bytes, 4), 0u);  // not prepared
    ASSERT_EQ(out->prepare(), kIOReturnSuccess);
    ASSERT_EQ(in->prepare(), kIOReturnSuccess);
    // Prepared by now, so the zero comes from the direction and not from a missing prepare.
    EXPECT_EQ(out->writeBytes(0, bytes, 4), 0u);
    // From offset 14 only 16 - 14 = 2 bytes remain, so the write is cut short and returns the
    // count it moved.
    EXPECT_EQ(in->writeBytes(14, bytes, 4), 2u);
    uint8_t back[2] = {};
    // The 8 bytes asked for are clipped to the 2 that remain, which is all the destination array
    // holds.
    EXPECT_EQ(out->readBytes(14, back, 8), 2u);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
    out->complete();
    in->complete();
    out->release();
    in->release();
}

TEST(KernelMemory, CountsEveryByteAndEveryWrongFree) {
    // Outstanding bytes are compared with this starting value, so memory held from earlier does
    // not matter.
    const size_t bytes = IOMallocOutstandingBytes();
    // The mismatch count below is absolute, so it has to start from zero.
    IOMallocResetFaults();
    void* a = IOMalloc(100);
    void* b = IOMalloc(28);
    EXPECT_EQ(IOMallocOutstandingBytes(), bytes + 128);
    EXPECT_EQ(IOMalloc(0), nullptr);
    IOFree(a, 100);
    // The size is wrong by one on purpose. The total must still fall by the 28 bytes allocated;
    // subtracting the stated 27 would leave it one byte high.
    IOFree(b, 27);
    EXPECT_EQ(IOMallocOutstandingBytes(), bytes);
    EXPECT_EQ(IOFreeMismatchCount(), 1u);
    IOMallocFailNext(1);
    EXPECT_EQ(IOMalloc(8), nullptr);
    void* c = IOMalloc(8);
    EXPECT_NE(c, nullptr);
    IOFree(c, 8);
    // Clears the mismatch provoked above, so that it does not count against a later test.
    IOMallocResetFaults();
}

// A service whose user clients record the token and type they were opened with.
class RecordingService : public IOService {
public:
    IOReturn newUserClient(task_t owningTask, void* securityToken, uint32_t type, OSDictionary*,
                           kernel::IOUserClient** handler) override {
        seenTask = owningTask;
        seenType = type;
        const SecurityToken* token = static_cast<const SecurityToken*>(securityToken);
        // Copied by value, so the test can look at it after the open has returned; a null token is
        // recorded as a default one.
        seenToken = token != nullptr ? *token : SecurityToken{};
        // Both privileges are asked for during the open, with the token exactly as it was passed
        // in, and the answers are kept for the test.
        localUser = kernel::IOUserClient::clientHasPrivilege(securityToken, kIOClientPrivilegeLocalUser);
        administrator =
            kernel::IOUserClient::clientHasPrivilege(securityToken, kIOClientPrivilegeAdministrator);
        kernel::IOUserClient* client = new kernel::IOUserClient;
        client->initWithTask(owningTask, securityToken, type);
        // This gives the service the one client the test counts. The reference from new is not
        // released here but leaves through the handler.
        client->attach(this);
        *handler = client;
        return kIOReturnSuccess;
    }
    task_t seenTask = nullptr;
    uint32_t seenType = 0;
    SecurityToken seenToken;
    // Both answers start as a general error, which the test expects of neither, so an open that
    // never asked would fail its checks.
    IOReturn localUser = kIOReturnError;
    IOReturn administrator = kIOReturnError;
};

TEST(UserClientBridge, OpenerCredentialsReachTheService) {
    IORegistry& registry = IORegistry::Instance();
    // The registry is a single shared instance, so entries of earlier tests are removed before the
    // service is published.
    registry.Reset();
    const size_t before = OSObject::LiveObjectCount();
    {
        RecordingService* service = new RecordingService;
        service->init();
        // Lives inside the inner block so that it is destroyed before the final object count. The
        // registry is given its address, which is why the registry is reset before the block ends.
        UserClientBridge bridge(service);
        const uint64_t entry = registry.AddEntry(0, {"RecordingService", "IOService"});
        registry.SetUserClientProvider(entry, &bridge);
        const task_port_t task = 0x3131;
        // Set before the open, since the token is expected to carry these values: uid 0 and gid
        // 80, with the administrator privilege granted and the local user one refused.
        registry.SetTaskCredentials(task, IOTaskCredentials{0, 80, false});

        io_iterator_t iterator = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMainPortDefault,
                                               IOServiceMatching("RecordingService"), &iterator),
                  kIOReturnSuccess);
        io_service_t handle = IOIteratorNext(iterator);
        // The service handle is a reference of its own and outlives the iterator; it is released
        // after the connection is closed.
        IOObjectRelease(iterator);
        io_connect_t connection = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceOpen(handle, task, 7, &connection), kIOReturnSuccess);
        // The service receives a task object, not the port number; looking the same port up again
        // must give the same object.
        EXPECT_EQ(service->seenTask, KernelTask::ForUserPort(task));
        EXPECT_EQ(service->seenType, 7u);
        EXPECT_EQ(service->seenToken.uid, 0u);
        EXPECT_EQ(service->seenToken.gid, 80u);
        EXPECT_EQ(service->localUser, kIOReturnNotPrivileged);
        EXPECT_EQ(service->administrator, kIOReturnSuccess);
        EXPECT_EQ(service->getClientCount(), 1u);
        // No method table: the base refuses every selector.
        uint8_t input[8] = {};
        size_t outputSize = 0;
        EXPECT_EQ(IOConnectCallMethod(connection, 0, nullptr, 0, input, sizeof(input), nullptr,
                                      nullptr, nullptr, &outputSize),
                  kIOReturnUnsupported);
        EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
        IOObjectRelease(handle);
        registry.Reset();
        // The base user client cannot close itself; the service ends it.
        service->terminate();
        service->release();
    }
    KernelTask::ResetUserTasks();
    EXPECT_EQ(OSObject::LiveObjectCount(), before);
}

}  // namespace
