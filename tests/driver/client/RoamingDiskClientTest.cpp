// The pass-through user client: the request of selector 0 with the caller's
// data in the owning task, selector 1, and what every call gives back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/common/FreedMemoryScan.h"
#include "tests/driver/DriverRig.h"

namespace {

// Expected below for a data direction with length 0, for a mapping without a kernel address and
// for a call without a request. Other refusals have codes of their own, so the tests tell them
// apart.
constexpr IOReturn kBadRequest = static_cast<IOReturn>(0xE0000001);

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(rig.driver, nullptr);
        IOReturn opened = kIOReturnError;
        client = rig.Open(&opened);
        ASSERT_EQ(opened, kIOReturnSuccess);
        ASSERT_NE(client, nullptr);
    }
    // Runs before the rig is destroyed, whose destructor expects the count of live kernel objects
    // to be back at its baseline. After the selector 1 test the client is already inactive, and
    // Close must work on it all the same.
    void TearDown() override {
        if (client != nullptr) DriverRig::Close(client);
    }

    DriverRig rig;
    com_korvane_driver_RoamingDiskClient* client = nullptr;
};

TEST_F(ClientTest, DataFromTheDeviceReachTheCallersBuffer) {
    std::vector<uint8_t> caller(512, 0x11);
    rig.Map(caller.data(), caller.size());
    rig.target.dataIn.resize(512);
    // Byte i is (7 + i) modulo 256, so byte 249 wraps to 0. A shifted or partial copy would differ
    // from this, as would the 0x11 filler.
    std::iota(rig.target.dataIn.begin(), rig.target.dataIn.end(), uint8_t(7));
    _SCSI_COMMAND request = MakeRequest(2, caller.data(), caller.size());
    // Nonzero sense bytes go in so that a change would show: with good status and no sense from
    // the target, they must come back as sent.
    for (size_t i = 0; i < sizeof(request.senseData); ++i) request.senseData[i] = uint8_t(i + 1);
    const _SCSI_COMMAND sent = request;
    uint32_t outputSize = 0;
    ASSERT_EQ(DriverRig::Call(client, request, 0, &outputSize), kIOReturnSuccess);
    EXPECT_EQ(outputSize, 80u);
    EXPECT_EQ(caller, rig.target.dataIn);
    EXPECT_EQ(request.taskStatus, 0);
    EXPECT_EQ(std::memcmp(request.senseData, sent.senseData, sizeof(sent.senseData)), 0);
    // Checked while the client is still open: the buffer belongs to the single call and not to the
    // connection.
    EXPECT_EQ(kernel::IOMallocOutstandingBytes(), rig.baselineBytes);
}

TEST_F(ClientTest, DataToTheDeviceComeFromTheCallersBuffer) {
    std::vector<uint8_t> caller(4096);
    std::iota(caller.begin(), caller.end(), uint8_t(3));
    rig.Map(caller.data(), caller.size());
    // The 16 is the CDB length. The data length is the whole 4096 bytes, which the target records
    // from the kernel buffer.
    _SCSI_COMMAND request = MakeRequest(1, caller.data(), caller.size(), 16);
    ASSERT_EQ(DriverRig::Call(client, request), kIOReturnSuccess);
    ASSERT_EQ(rig.target.seen.size(), 1u);
    EXPECT_EQ(rig.target.seen[0].dataOut, caller);
}

// The kernel buffer a request's data passes through (password blocks among
// them) is cleared before it is given back, whichever way the data went and
// whether the device took the command or not.
TEST_F(ClientTest, TheKernelBufferIsWipedBeforeItIsFreed) {
    if (!kEveryFreeIsSearched)
        GTEST_SKIP() << "freed blocks are searched only under the sanitizers";
    const char secret[] = "a password block bound for the drive";
    struct Case {
        const char* name;
        uint8_t direction;
        kernel::SCSIServiceResponse response;
    };
    const Case cases[] = {
        {"to the device", 1, kernel::SCSIServiceResponse::TaskComplete},
        {"to the device, refused", 1, kernel::SCSIServiceResponse::ServiceDeliveryOrTargetFailure},
        {"from the device", 2, kernel::SCSIServiceResponse::TaskComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> caller(512, 0);
        std::memcpy(caller.data(), secret, sizeof secret);
        rig.Map(caller.data(), caller.size());
        rig.target.response = c.response;
        // For the read, the target supplies the same secret, so the kernel buffer holds it in
        // either direction.
        rig.target.dataIn = c.direction == 2 ? caller : std::vector<uint8_t>();
        _SCSI_COMMAND request = MakeRequest(c.direction, caller.data(), caller.size(), 16);
        {
            // The scan spans only the call and searches for the 36 characters without the
            // terminating zero. It must end before seen.clear() below, which frees the target's
            // own copies of the secret.
            ScopedFreedScan scan(secret, sizeof secret - 1);
            DriverRig::Call(client, request);
            EXPECT_EQ(scan.Hits(), 0);
        }
        // The refused case gets here too, because the target records a task before it answers.
        ASSERT_FALSE(rig.target.seen.empty());
        if (c.direction == 1) {
            // The data did go through the buffer.
            EXPECT_EQ(rig.target.seen.back().dataOut, caller);
        } else {
            EXPECT_EQ(std::memcmp(caller.data(), secret, sizeof secret), 0);
        }
        rig.target.seen.clear();
        rig.target.dataIn.clear();
    }
}

TEST_F(ClientTest, UnmappedCallerBufferFailsBeforeTheDevice) {
    std::vector<uint8_t> caller(512, 0x22);
    // Mapped, but one byte short.
    rig.Map(caller.data(), caller.size() - 1);
    // Both directions give the same code but fail at different moments: direction 1 while the data
    // is fetched from the caller, before any task is sent, direction 2 only when the result is
    // stored.
    for (uint8_t direction : {1, 2}) {
        SCOPED_TRACE(int(direction));
        _SCSI_COMMAND request = MakeRequest(direction, caller.data(), caller.size());
        const _SCSI_COMMAND sent = request;
        EXPECT_EQ(DriverRig::Call(client, request), kIOReturnVMError);
        EXPECT_EQ(std::memcmp(&request, &sent, sizeof(sent)), 0);
    }
    // Direction 2 ran the command, then could not hand the data back.
    ASSERT_EQ(rig.target.seen.size(), 1u);
    EXPECT_EQ(rig.target.seen[0].direction, 2);
    // Not even the 511 mapped bytes may be overwritten: the copy back is all or nothing.
    EXPECT_EQ(caller, std::vector<uint8_t>(512, 0x22));
    EXPECT_EQ(kernel::IOMallocOutstandingBytes(), rig.baselineBytes);
}

TEST_F(ClientTest, NoDataDirectionIgnoresTheLength) {
    // An allocation would fail now: none is made.
    kernel::IOMallocFailNext(1);
    // The address 0x10 was never mapped and the length isn't 0, yet the call succeeds, since
    // direction 0 uses neither.
    _SCSI_COMMAND request = MakeRequest(0, reinterpret_cast<void*>(0x10), 4096);
    ASSERT_EQ(DriverRig::Call(client, request), kIOReturnSuccess);
    ASSERT_EQ(rig.target.seen.size(), 1u);
    EXPECT_FALSE(rig.target.seen[0].hasBuffer);
    // The injected failure is still armed and strikes here, which proves that the call allocated
    // nothing. This also uses it up.
    EXPECT_EQ(kernel::IOMalloc(8), nullptr);
}

TEST_F(ClientTest, RefusedRequestsSendNothing) {
    uint8_t caller[512] = {};
    rig.Map(caller, sizeof(caller));
    const struct {
        const char* name;
        uint8_t direction;
        uint64_t length;
        IOReturn expected;
    } cases[] = {
        {"in, length 0", 2, 0, kBadRequest},
        {"out, length 0", 1, 0, kBadRequest},
        // Beyond the 1 MiB cap, or a direction that does not exist: refused
        // before anything is allocated.
        {"in, 1 MiB + 1", 2, 1024 * 1024 + 1, kIOReturnBadArgument},
        {"out, 2^63", 1, uint64_t(1) << 63, kIOReturnBadArgument},
        {"direction 3", 3, 512, kIOReturnBadArgument},
        {"direction 255", 255, 512, kIOReturnBadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Armed anew for each case, because the IOMalloc(8) at the end of the loop body consumes
        // it.
        kernel::IOMallocFailNext(1);
        _SCSI_COMMAND request = MakeRequest(c.direction, caller, c.length);
        const _SCSI_COMMAND sent = request;
        EXPECT_EQ(DriverRig::Call(client, request), c.expected);
        EXPECT_EQ(std::memcmp(&request, &sent, sizeof(sent)), 0);
        // The injected failure is still pending: no allocation was tried.
        EXPECT_EQ(kernel::IOMalloc(8), nullptr);
    }
    EXPECT_TRUE(rig.target.seen.empty());
}

TEST_F(ClientTest, LargestAllowedTransferGoesThrough) {
    // The second size, 1048576 bytes, is the cap itself. One byte more is refused in
    // RefusedRequestsSendNothing, so the two tests together pin the limit.
    for (size_t length : {size_t(128 * 1024), size_t(1024 * 1024)}) {
        std::vector<uint8_t> caller(length, 0x5A);
        rig.Map(caller.data(), caller.size());
        _SCSI_COMMAND request = MakeRequest(1, caller.data(), caller.size(), 16);
        EXPECT_EQ(DriverRig::Call(client, request), kIOReturnSuccess) << length;
    }
    // Must stop the test on failure, because seen[1] is indexed next.
    ASSERT_EQ(rig.target.seen.size(), 2u);
    EXPECT_EQ(rig.target.seen[1].dataOut, std::vector<uint8_t>(1024 * 1024, 0x5A));
}

TEST_F(ClientTest, CheckConditionIsASuccessfulCall) {
    rig.target.status = kernel::kSCSITaskStatusCheckCondition;
    rig.target.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    // The return code tells only whether the command was carried out. What the device thought of
    // it is in taskStatus, and the 18 sense bytes must arrive unchanged.
    ASSERT_EQ(DriverRig::Call(client, request), kIOReturnSuccess);
    EXPECT_EQ(request.taskStatus, 2);
    EXPECT_EQ(std::vector<uint8_t>(request.senseData, request.senseData + 18), rig.target.sense);
}

TEST_F(ClientTest, ServiceFailureIsPassedOnAndTheOutputStaysUnwritten) {
    rig.target.response = kernel::SCSIServiceResponse::ServiceDeliveryOrTargetFailure;
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    const _SCSI_COMMAND sent = request;
    EXPECT_EQ(DriverRig::Call(client, request), kIOReturnError);
    EXPECT_EQ(std::memcmp(&request, &sent, sizeof(sent)), 0);
    // The target is still set to fail, so kIOReturnBadArgument in place of kIOReturnError shows
    // that the CDB length is judged before the target's answer counts. The lengths used
    // successfully in these tests are 6, 10 and 16.
    request.cdbLength = 8;
    EXPECT_EQ(DriverRig::Call(client, request), kIOReturnBadArgument);
}

TEST_F(ClientTest, CopyFailuresGiveTheirCodes) {
    uint8_t caller[512] = {};
    rig.Map(caller, sizeof(caller));
    // Lambdas without captures convert to plain function pointers, so each row can carry its own
    // injection. Each one arms a single fault for the next call.
    const struct {
        const char* name;
        void (*inject)();
        IOReturn expected;
    } cases[] = {
        {"kernel buffer", [] { kernel::IOMallocFailNext(1); }, kIOReturnNoMemory},
        {"descriptor", [] { kernel::IOMemoryDescriptor::FailNextCreate(1); }, kIOReturnNoMemory},
        {"mapping", [] { kernel::IOMemoryDescriptor::FailNextMap(1); }, kIOReturnNoMemory},
        {"kernel address", [] { kernel::IOMemoryDescriptor::NextMapWithoutAddress(1); },
         kBadRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject();
        // Direction 1 with a mapped buffer, so that the request itself is valid and the injected
        // fault is the only reason to fail.
        _SCSI_COMMAND request = MakeRequest(1, caller, sizeof(caller));
        EXPECT_EQ(DriverRig::Call(client, request), c.expected);
    }
    EXPECT_TRUE(rig.target.seen.empty());
    // A failure part of the way through must still give back whatever the call had allocated by
    // then.
    EXPECT_EQ(kernel::IOMallocOutstandingBytes(), rig.baselineBytes);
}

TEST_F(ClientTest, SelectorsBeyondTheTableAreRefused) {
    // The table ends at selector 1, so 2 is the first one outside it. The largest value would slip
    // through a bound check done on a signed number.
    for (uint32_t selector : {2u, 3u, 0xFFFFFFFFu}) {
        _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
        EXPECT_EQ(DriverRig::Call(client, request, selector), kIOReturnUnsupported) << selector;
    }
    EXPECT_TRUE(rig.target.seen.empty());
}

TEST_F(ClientTest, StructureSizesAreCheckedBeforeTheMethod) {
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    kernel::IOExternalMethodArguments arguments;
    arguments.structureInput = &request;
    // One byte short of the 80-byte request, while the output size is right. The second call swaps
    // this round, so each size is shown to be checked on its own.
    arguments.structureInputSize = 79;
    arguments.structureOutput = &request;
    arguments.structureOutputSize = 80;
    EXPECT_EQ(client->externalMethod(0, &arguments), kIOReturnBadArgument);
    arguments.structureInputSize = 80;
    arguments.structureOutputSize = 0;
    EXPECT_EQ(client->externalMethod(0, &arguments), kIOReturnBadArgument);
    // Selector 0 with no request at all.
    arguments.structureInput = nullptr;
    // Both sizes are now 80 and pass the check, so the missing request is found by the method
    // itself, which answers with a different code.
    arguments.structureOutputSize = 80;
    EXPECT_EQ(client->externalMethod(0, &arguments), kBadRequest);
    EXPECT_TRUE(rig.target.seen.empty());
}

TEST_F(ClientTest, SelectorOneClosesLikeTheApplicationWould) {
    // Selector 1 takes no structures, so arguments left at their defaults are enough.
    kernel::IOExternalMethodArguments none;
    EXPECT_EQ(client->externalMethod(1, &none), kIOReturnSuccess);
    EXPECT_TRUE(client->isInactive());
    EXPECT_EQ(client->getProvider(), nullptr);
    // The service itself goes on serving.
    EXPECT_FALSE(rig.driver->isInactive());
    // Closing one connection must not stop the driver or close the nub, because other clients
    // depend on both.
    EXPECT_TRUE(rig.driver->isRegistered());
    EXPECT_EQ(rig.driver->getProvider(), rig.nub);
    EXPECT_TRUE(rig.nub->isOpen(rig.driver));
    // The closed client takes no more requests, a new one does.
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    EXPECT_NE(DriverRig::Call(client, request), kIOReturnSuccess);
    EXPECT_TRUE(rig.target.seen.empty());
    com_korvane_driver_RoamingDiskClient* next = rig.Open();
    ASSERT_NE(next, nullptr);
    // The same request can be sent again, because Call overwrites it only on success. This client
    // is closed here, the first one by TearDown.
    EXPECT_EQ(DriverRig::Call(next, request), kIOReturnSuccess);
    DriverRig::Close(next);
}

TEST(ClientAlone, WithoutProviderOrTaskIsAnInternalError) {
    DriverRig rig;
    // The returned dictionary is released at once, or the rig's final count of live objects would
    // include it.
    LoadRoamingDiskBundle()->release();
    // Made by class name and not through newUserClient, so it starts with neither task nor
    // provider. The steps below add the task first and then try a wrong provider, and the answer
    // stays the same each time.
    auto* bare = OSDynamicCast(
        com_korvane_driver_RoamingDiskClient,
        kernel::OSMetaClass::allocClassWithName("com_korvane_driver_RoamingDiskClient"));
    ASSERT_NE(bare, nullptr);
    _SCSI_COMMAND request = MakeRequest(0, nullptr, 0);
    EXPECT_EQ(DriverRig::Call(bare, request), kIOReturnInternalError);
    kernel::SecurityToken token = LocalUserToken();
    ASSERT_TRUE(bare->initWithTask(rig.task, &token, 0));
    EXPECT_EQ(DriverRig::Call(bare, request), kIOReturnInternalError);
    kernel::IOExternalMethodArguments none;
    EXPECT_EQ(bare->externalMethod(1, &none), kIOReturnInternalError);
    // Started on anything but the driver, it stays without provider.
    EXPECT_FALSE(bare->start(rig.nub));
    EXPECT_EQ(DriverRig::Call(bare, request), kIOReturnInternalError);
    // Released without clientClose, as its start was refused. It has to go before the rig, whose
    // destructor counts the live objects.
    bare->release();
    EXPECT_TRUE(rig.target.seen.empty());
}

TEST(ClientAlone, TenThousandCallsLeaveNothingBehind) {
    DriverRig rig;
    std::vector<uint8_t> caller(4096);
    rig.Map(caller.data(), caller.size());
    rig.target.dataIn.assign(4096, 0x3C);
    for (int i = 0; i < 10000; ++i) {
        com_korvane_driver_RoamingDiskClient* client = rig.Open();
        ASSERT_NE(client, nullptr);
        // Direction repeats every 3 calls and length every 8, so all 24 pairs occur. Call 7, for
        // example, sends 4096 bytes in direction 1. The length never goes beyond the 4096 mapped
        // bytes.
        const uint8_t direction = static_cast<uint8_t>(i % 3);
        _SCSI_COMMAND request = MakeRequest(direction, caller.data(), 512 * (1 + i % 8), 16);
        ASSERT_EQ(DriverRig::Call(client, request), kIOReturnSuccess) << i;
        DriverRig::Close(client);
    }
    EXPECT_EQ(rig.target.seen.size(), 10000u);
    EXPECT_EQ(kernel::IOMallocOutstandingBytes(), rig.baselineBytes);
    EXPECT_EQ(kernel::IOFreeMismatchCount(), 0u);
    EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
    EXPECT_EQ(rig.driver->getClientCount(), 0u);
    // Besides the drive's own objects, nothing of the calls is alive.
    const size_t liveWithDrive = kernel::OSObject::LiveObjectCount();
    // One more open and close must return to the same count, so a client that left an object
    // behind would show here directly.
    com_korvane_driver_RoamingDiskClient* client = rig.Open();
    DriverRig::Close(client);
    EXPECT_EQ(kernel::OSObject::LiveObjectCount(), liveWithDrive);
}

// A target several connections may call at once: it answers each task with
// data made from the task's CDB, so every caller can check it got its own.
class ConcurrentTarget : public kernel::SCSITaskTarget {
public:
    // The data is built and written outside the lock, which covers only the counter, so that tasks
    // of different connections can really overlap.
    kernel::SCSIServiceResponse ExecuteTask(kernel::SCSITask& task) override {
        kernel::IOMemoryDescriptor* buffer = task.dataBuffer();
        if (buffer != nullptr && task.dataTransferDirection() == 2) {
            std::vector<uint8_t> data(static_cast<size_t>(buffer->getLength()),
                                      task.commandDescriptorBlock()[2]);
            buffer->writeBytes(0, data.data(), data.size());
        }
        std::lock_guard<std::mutex> guard(m_lock);
        ++tasks;
        return kernel::SCSIServiceResponse::TaskComplete;
    }
    std::mutex m_lock;
    int tasks = 0;
};

TEST(ClientAlone, ConnectionsRunSideBySide) {
    DriverRig rig;
    ConcurrentTarget target;
    rig.nub->SetTaskTarget(&target);
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // 't' is captured by value, since the loop changes it while the threads run. Failures are
        // counted in an atomic and asserted once, after the join.
        threads.emplace_back([&rig, &wrong, t] {
            std::vector<uint8_t> caller(1024);
            rig.Map(caller.data(), caller.size());
            for (int i = 0; i < kCalls; ++i) {
                com_korvane_driver_RoamingDiskClient* client = rig.Open();
                if (client == nullptr) {
                    ++wrong;
                    continue;
                }
                _SCSI_COMMAND request = MakeRequest(2, caller.data(), caller.size(), 10);
                // Each thread has its own range of fill bytes: thread 0 uses 0 to 49 and thread 3
                // uses 150 to 199, all within one byte. Data from another connection, or left over
                // from the previous call, would not match.
                request.cdb[2] = static_cast<uint8_t>(t * 50 + i % 50);
                if (DriverRig::Call(client, request) != kIOReturnSuccess ||
                    caller != std::vector<uint8_t>(caller.size(), request.cdb[2]))
                    ++wrong;
                DriverRig::Close(client);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 * 300 = 1200 tasks, so none was lost or sent twice. Reading the counter without the lock
    // is fine once the threads have joined.
    EXPECT_EQ(target.tasks, kThreads * kCalls);
    EXPECT_EQ(rig.nub->OutstandingTasks(), 0);
    EXPECT_EQ(rig.driver->getClientCount(), 0u);
    // 'target' was declared after the rig and is destroyed before it, so the nub must point to the
    // rig's own target again by then.
    rig.nub->SetTaskTarget(&rig.target);
}

}  // namespace
