/*
 * Sets up emulated drives with an OS layer over them and can put a pass-through driver in between.
 * On the direct road the registry's service entry opens the drive itself. On the driver road it
 * opens a bridge to a driver matched on the drive's nub, and the SCSI tasks that reach the nub's
 * target are turned back into request blocks for EmulatedDrive::ServeRequest. A route belongs to
 * one drive under one handle, so a drive that attaches again needs a new one. Routes refer to
 * their drives and must be gone before them.
 */
#include "emulator/EmulatorFixture.h"

#include <cstdlib>
#include <cstring>

#include "driver/RoamingDiskBundle.h"
#include "platform/iokit/IORegistry.h"
#include "platform/kernel/IOMatching.h"
#include "platform/kernel/IOSCSIPeripheral.h"
#include "platform/kernel/UserClientBridge.h"

namespace {

// The drive as the SCSI family sees it: each task becomes one request to the
// drive, with the data moved through the task's memory descriptor.
class DriveTaskTarget : public kernel::SCSITaskTarget {
public:
    explicit DriveTaskTarget(EmulatedDrive& drive) : m_drive(drive) {}

    // Two kinds of failure stay apart: a request that could not be carried out is a delivery
    // failure, while one the drive refused is a completed task with its status and sense.
    kernel::SCSIServiceResponse ExecuteTask(kernel::SCSITask& task) override {
        using kernel::SCSIServiceResponse;
        _SCSI_COMMAND request;
        // Fields left unset below must be zero, because the drive copies the whole block into its
        // trace.
        std::memset(&request, 0, sizeof(request));
        request.dataDirection = task.dataTransferDirection();
        request.cdbLength = task.commandDescriptorBlockSize();
        // Copies the full CDB field whatever the length says; the drive reads no further than
        // cdbLength.
        std::memcpy(request.cdb, task.commandDescriptorBlock().data(), sizeof(request.cdb));
        request.timeoutMs = task.timeoutDuration();

        kernel::IOMemoryDescriptor* buffer = task.dataBuffer();
        const bool out = request.dataDirection == kScsiRequestHostToDevice;
        const bool in = request.dataDirection == kScsiRequestDeviceToHost;
        // The drive works on a plain address, so the task's data goes through this local copy.
        // Without a descriptor or a direction it stays empty, and the request keeps a null buffer
        // of length 0.
        std::vector<uint8_t> data;
        if (buffer != nullptr && (out || in)) {
            data.resize(static_cast<size_t>(task.requestedDataTransferCount()));
            // A short read ends the task before the drive sees it, so the command does not appear
            // in the trace.
            if (out && buffer->readBytes(0, data.data(), data.size()) != data.size())
                return SCSIServiceResponse::ServiceDeliveryOrTargetFailure;
            request.dataBuffer = reinterpret_cast<uintptr_t>(data.data());
            request.dataLength = data.size();
        }
        _SCSI_COMMAND answer;
        size_t answerSize = sizeof(answer);
        // This is where results injected with FailCalls arrive; the particular IOReturn is lost,
        // and the driver sees a delivery failure.
        if (m_drive.ServeRequest(&request, sizeof(request), &answer, &answerSize) !=
            kIOReturnSuccess)
            return SCSIServiceResponse::ServiceDeliveryOrTargetFailure;
        // The whole requested length goes back, also after CHECK CONDITION. Bytes the drive did
        // not fill are zero from the resize above.
        if (in && buffer != nullptr && buffer->writeBytes(0, data.data(), data.size()) != data.size())
            return SCSIServiceResponse::ServiceDeliveryOrTargetFailure;
        task.setTaskStatus(answer.taskStatus);
        if (answer.taskStatus == kernel::kSCSITaskStatusCheckCondition)
            task.setAutoSenseData(answer.senseData, sizeof(answer.senseData));
        task.setRealizedDataTransferCount(data.size());
        return SCSIServiceResponse::TaskComplete;
    }

private:
    EmulatedDrive& m_drive;
};

bool DriverRouteFromEnvironment() {
    const char* route = std::getenv("RDSK_EMULATOR_ROUTE");
    return route != nullptr && std::strcmp(route, "driver") == 0;
}

}  // namespace

// One drive's kernel side: its nub with the drive behind it, the driver on
// the nub, and the bridge that the registry's service entry opens.
struct EmulatorFixture::DriverRoute {
    explicit DriverRoute(EmulatedDrive& routed) : drive(routed), target(routed) {}
    // If the drive has vanished or come back under another handle, the old entry is no longer its
    // own and is left alone.
    ~DriverRoute() {
        // The service entry opens the drive itself again.
        if (drive.Handle() == handle) IORegistry::Instance().SetUserClientProvider(handle, &drive);
        // The order matters: the registry must stop pointing at the bridge before it is destroyed,
        // and the bridge must let go of the driver before the nub beneath is removed.
        bridge.reset();
        kernel::RemoveUsbMassStorage(nub);
    }
    DriverRoute(const DriverRoute&) = delete;
    DriverRoute& operator=(const DriverRoute&) = delete;

    EmulatedDrive& drive;
    // The drive's handle when it was routed; comparing it with the current one reveals a replug.
    uint64_t handle = 0;
    // The nub is given this member's address, so the route lives on the heap and must not be
    // copied.
    DriveTaskTarget target;
    kernel::IOSCSIProtocolInterface* nub = nullptr;
    kernel::IOService* driver = nullptr;
    std::unique_ptr<kernel::UserClientBridge> bridge;
};

// Index 1 gives "disk5" and serial "RDSATA100001".
EmulatedDriveConfig EmulatorFixture::SataDriveConfig(int index) {
    EmulatedDriveConfig config;
    config.vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    config.productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[13]);
    config.bsdName = "disk" + std::to_string(4 + index);
    config.serial = "RDSATA" + std::to_string(100000 + index);
    config.model = "Korvane Roaming Disk M10";
    return config;
}

EmulatedDriveConfig EmulatorFixture::NvmeDriveConfig(int index) {
    EmulatedDriveConfig config;
    config.vendorId = static_cast<uint16_t>(BuildSettings::kUsbVendorId);
    config.productId = static_cast<uint16_t>(BuildSettings::kProductIdTable[7]);
    config.bsdName = "disk" + std::to_string(4 + index);
    config.serial = "RDNVME" + std::to_string(100000 + index);
    config.model = "KORVANE NVMe SSD K700";
    config.firmware = "RDNV0100";
    // Counted in 4096-byte blocks: 244190646 * 8 = 1953525168, the default drive's capacity in
    // 512-byte blocks.
    config.capacityBlocks = 244190646;
    config.blockSize = 4096;
    return config;
}

EmulatorFixture::EmulatorFixture(int sataDrives, int nvmeDrives, EmulatorRoute route) {
    // Both loops share the index, so names do not collide: one drive of each kind gives disk4 and
    // disk5, the second with serial "RDNVME100001".
    int index = 0;
    for (int i = 0; i < sataDrives; ++i) emulator.AddDrive(SataDriveConfig(index++));
    for (int i = 0; i < nvmeDrives; ++i) emulator.AddDrive(NvmeDriveConfig(index++));
    // An explicit Direct is not overruled by the environment.
    if (route == EmulatorRoute::ThroughDriver ||
        (route == EmulatorRoute::Default && DriverRouteFromEnvironment()))
        RouteThroughDriver();
}

EmulatorFixture::~EmulatorFixture() {
    // Tearing down a route reads its drive's handle, so this happens while the emulator still
    // holds the drives. The destructor is defined here because DriverRoute is incomplete in the
    // header.
    m_routes.clear();
}

EmulatedDrive& EmulatorFixture::AddDrive(EmulatedDriveConfig config) {
    EmulatedDrive& drive = emulator.AddDrive(std::move(config));
    if (m_throughDriver) Route(drive);
    return drive;
}

bool EmulatorFixture::RouteThroughDriver() {
    // Set even if a drive below finds no driver, so that drives added later are still routed.
    m_throughDriver = true;
    bool all = true;
    for (size_t i = 0; i < emulator.DriveCount(); ++i) {
        EmulatedDrive& drive = emulator.Drive(i);
        bool routed = false;
        // A route counts only with the current handle, so calling this again routes replugged
        // drives and skips those already served.
        for (const auto& route : m_routes)
            routed = routed || (&route->drive == &drive && route->handle == drive.Handle());
        // Route stands before "all" so that one failure does not keep the remaining drives from
        // being tried.
        if (!routed) all = Route(drive) && all;
    }
    return all;
}

bool EmulatorFixture::Route(EmulatedDrive& drive) {
    // A detached drive has no service entry to redirect.
    if (!drive.IsAttached()) return false;
    kernel::OSDictionary* personalities = LoadRoamingDiskBundle();
    if (personalities == nullptr) return false;
    auto route = std::make_unique<DriverRoute>(drive);
    route->handle = drive.Handle();
    route->nub = kernel::PublishUsbMassStorage(drive.Config().vendorId, drive.Config().productId,
                                               &route->target);
    // Tries the bundle's personalities in turn and stops at the first one that yields a driver.
    for (unsigned i = 0; i < personalities->getCount() && route->driver == nullptr; ++i) {
        kernel::OSDictionary* personality = OSDynamicCast(
            kernel::OSDictionary,
            personalities->getObject(personalities->getKey(i)->getCStringNoCopy()));
        route->driver = kernel::MatchPersonality(route->nub, personality);
    }
    personalities->release();
    // Leaving here destroys the route, which removes the nub again and leaves the drive as its own
    // provider.
    if (route->driver == nullptr) return false;
    route->bridge = std::make_unique<kernel::UserClientBridge>(route->driver);
    // From here on opens go to the bridge and bypass the drive's NewUserClient, with its open
    // counter and FailOpen.
    IORegistry::Instance().SetUserClientProvider(route->handle, route->bridge.get());
    // Moving the pointer leaves the route in place, so the addresses given to nub and registry
    // stay valid.
    m_routes.push_back(std::move(route));
    return true;
}

// Null also for a drive that no driver took, as only successful routes are stored.
kernel::IOSCSIProtocolInterface* EmulatorFixture::NubOf(const EmulatedDrive& drive) const {
    for (const auto& route : m_routes)
        if (&route->drive == &drive) return route->nub;
    return nullptr;
}

kernel::IOService* EmulatorFixture::DriverOf(const EmulatedDrive& drive) const {
    for (const auto& route : m_routes)
        if (&route->drive == &drive) return route->driver;
    return nullptr;
}

std::vector<DeviceRecord> EmulatorFixture::Scan(int maxRecords) {
    // The buffer never holds fewer records than the scan is allowed to fill: Scan(5) has room for
    // 32 and asks for 5, Scan(40) has room for 40.
    std::vector<DeviceRecord> records(32);
    if (maxRecords > 32) records.resize(maxRecords);
    int count = osal.ScanDevice(records.data(), maxRecords);
    // A negative count gives an empty list.
    records.resize(count < 0 ? 0 : count);
    return records;
}
