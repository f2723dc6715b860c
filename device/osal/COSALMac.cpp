#include "device/osal/COSALMac.h"

#include <algorithm>
#include <cstring>

#include "device/osal/RDSKProductIdTable.h"
#include "device/osal/ScsiDirection.h"
#include "support/clock/Sleeper.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "OSALMAC";
constexpr char kBsdNameKey[] = "BSD Name";
constexpr char kUsbDeviceClass[] = "IOUSBDevice";
constexpr char kIdProductKey[] = "idProduct";
// Selector of the user client that carries one request.
constexpr uint32_t kSelectorScsiCommand = 0;
// Type of the user client opened on a driver service.
constexpr uint32_t kUserClientType = 0;

// Releases a registry object when it goes out of scope, so that every path
// gives back what it took exactly once.
class ScopedObject {
public:
    explicit ScopedObject(io_object_t object = IO_OBJECT_NULL) : m_object(object) {}
    ~ScopedObject() { Reset(); }
    ScopedObject(const ScopedObject&) = delete;
    ScopedObject& operator=(const ScopedObject&) = delete;
    io_object_t Get() const { return m_object; }
    io_object_t* Out() {
        Reset();
        return &m_object;
    }
    io_object_t Take() {
        io_object_t object = m_object;
        m_object = IO_OBJECT_NULL;
        return object;
    }
    void Reset(io_object_t object = IO_OBJECT_NULL) {
        if (m_object != IO_OBJECT_NULL) IOObjectRelease(m_object);
        m_object = object;
    }

private:
    io_object_t m_object;
};

// The "BSD Name" below the service, waiting for it to appear: up to 15
// tries with a one-second pause after each failed one.
bool FindBsdName(io_service_t service, std::string& name) {
    for (int attempt = 0; attempt < kBsdNameTries; ++attempt) {
        ScopedObject property(IORegistryEntrySearchCFProperty(service, kIOServicePlane, kBsdNameKey,
                                                              kIORegistryIterateRecursively));
        if (property.Get() != IO_OBJECT_NULL && IOPropertyGetString(property.Get(), &name))
            return true;
        SleepMs(kBsdNameRetryMs);
    }
    name.clear();
    return false;
}

// The product identifier of the USB device the service hangs below: the
// first entry upward (the service itself first) that conforms to IOUSBDevice.
bool FindProductId(io_service_t service, uint16_t& productId) {
    // The service itself is the caller's: hold a reference of our own only for parents.
    ScopedObject current;
    io_registry_entry_t entry = service;
    while (!IOObjectConformsTo(entry, kUsbDeviceClass)) {
        ScopedObject parent;
        if (IORegistryEntryGetParentEntry(entry, kIOServicePlane, parent.Out()) !=
                kIOReturnSuccess ||
            parent.Get() == IO_OBJECT_NULL)
            return false;
        current.Reset(parent.Take());
        entry = current.Get();
    }
    ScopedObject property(IORegistryEntryCreateCFProperty(entry, kIdProductKey));
    uint8_t bytes[4] = {0, 0, 0, 0};
    if (property.Get() == IO_OBJECT_NULL || !IOPropertyGetBytes(property.Get(), bytes, 4))
        return false;
    productId = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

}  // namespace

COSALMac::DriverIterators COSALMac::GetIteratorsForRDSKDrivers() {
    DriverIterators iterators;
    for (const char* className : {kRDSKDriverClassName, kRDSKDriverNClassName}) {
        IOMatchingDictRef matching = IOServiceMatching(className);
        if (matching == IO_OBJECT_NULL) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Couldn't find driver " << className);
            continue;
        }
        io_iterator_t iterator = IO_OBJECT_NULL;
        // The lookup consumes the matching description.
        if (IOServiceGetMatchingServices(kIOMainPortDefault, matching, &iterator) !=
                kIOReturnSuccess ||
            iterator == IO_OBJECT_NULL) {
            RDSK_DEVLOG(kModule, LOG_ERROR, "Cound't find service");
            continue;
        }
        iterators.emplace_back(iterator, className);
    }
    return iterators;
}

void COSALMac::ReleaseIterators(DriverIterators& iterators) {
    for (auto& entry : iterators) IOObjectRelease(entry.first);
    iterators.clear();
}

bool COSALMac::GetDeviceRecord(int /*index*/, DeviceRecord& /*out*/) {
    // This layer keeps no records: drives are found by scanning only.
    return false;
}

bool COSALMac::ReadServiceRecord(io_service_t service, const std::string& className,
                                 DeviceRecord& record) {
    uint64_t entryId = 0;
    if (!IOObjectConformsTo(service, className.c_str()) ||
        IORegistryEntryGetRegistryEntryID(service, &entryId) != kIOReturnSuccess)
        return false;

    record = DeviceRecord();
    record.phynum = entryId;
    if (className == kRDSKDriverClassName) {
        std::string bsdName;
        bool haveName = FindBsdName(service, bsdName);

        uint16_t productId = 0;
        if (!FindProductId(service, productId)) return false;
        int index = RDSKProductIdIndex(productId);
        if (index >= kRDSKFirstSataBridgeEntry)
            record.ssdType = kSsdTypeSata;
        else if (index >= kRDSKFirstNvmeBridgeEntry)
            record.ssdType = kSsdTypeNvme;
        else
            return false;  // an older model, or not one of the maker's drives

        record.devType = kDevTypeMSeries;
        if (haveName)
            record.DriveID = bsdName;
        else
            RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to get BSD name");
    } else {
        // Drives of the second driver family carry no kind; the device manager refuses them.
        record.devType = kDevTypeUnknown;
        record.ssdType = kSsdTypeUnknown;
        RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to get BSD name");
    }
    return true;
}

int COSALMac::ScanDevice(DeviceRecord* records, int maxRecords) {
    if (records == nullptr || maxRecords <= 0) return 0;
    DriverIterators iterators = GetIteratorsForRDSKDrivers();
    int filled = 0;
    for (auto& pair : iterators) {
        while (filled < maxRecords) {
            ScopedObject service(IOIteratorNext(pair.first));
            if (service.Get() == IO_OBJECT_NULL) break;
            DeviceRecord record;
            if (!ReadServiceRecord(service.Get(), pair.second, record)) continue;
            RDSK_DEVLOG(kModule, LOG_INFO,
                        "Physical device " << record.phynum << " path: " << record.DriveID
                                           << " devType: " << record.devType
                                           << " ssdType: " << record.ssdType);
            records[filled++] = std::move(record);
        }
    }
    ReleaseIterators(iterators);
    return filled;
}

io_connect_t COSALMac::OpenDevice(uint64_t handle) {
    DriverIterators iterators = GetIteratorsForRDSKDrivers();
    io_connect_t connection = IO_OBJECT_NULL;
    bool matched = false;
    for (auto& pair : iterators) {
        while (!matched) {
            ScopedObject service(IOIteratorNext(pair.first));
            if (service.Get() == IO_OBJECT_NULL) break;
            uint64_t entryId = 0;
            if (!IOObjectConformsTo(service.Get(), pair.second.c_str()) ||
                IORegistryEntryGetRegistryEntryID(service.Get(), &entryId) != kIOReturnSuccess ||
                entryId != handle)
                continue;
            matched = true;
            if (IOServiceOpen(service.Get(), mach_task_self(), kUserClientType, &connection) !=
                kIOReturnSuccess) {
                connection = IO_OBJECT_NULL;
                RDSK_DEVLOG(kModule, LOG_ERROR, "Failed to service open");
            }
        }
        if (matched) break;
    }
    ReleaseIterators(iterators);
    return connection;
}

OSALStatus COSALMac::SCSIDeviceIo(uint64_t handle, _SCSI_COMMAND& request) {
    io_connect_t connection = OpenDevice(handle);
    if (connection == IO_OBJECT_NULL) return kOsalOpenFailed;

    size_t outputSize = sizeof(request);
    IOReturn result = IOConnectCallMethod(connection, kSelectorScsiCommand, nullptr, 0, &request,
                                          sizeof(request), nullptr, nullptr, &request, &outputSize);
    OSALStatus status = kOsalSuccess;
    if (result == kIOReturnSuccess)
        status = kOsalSuccess;
    else if (result == kIOReturnNoDevice)
        status = kOsalNoDevice;
    else if (result == kIOReturnNoPower)
        status = kOsalNoPower;
    else
        status = kOsalCallFailed;
    if (status != kOsalSuccess)
        RDSK_DEVLOG(kModule, LOG_ERROR, "Send command fail with :" << status);

    IOServiceClose(connection);
    return status;
}

OSALStatus COSALMac::SendSCSICommand(uint64_t handle, const uint8_t* cdb, uint8_t cdbLength,
                                     void* buffer, uint64_t length, uint8_t direction,
                                     uint32_t timeoutSeconds, uint8_t* sense, uint8_t senseLength) {
    // A CDB that does not fit the request is refused before anything is sent.
    if (cdb == nullptr || cdbLength == 0 || cdbLength > kScsiCdbMax) return kOsalBadParameter;

    _SCSI_COMMAND request;
    std::memset(&request, 0, sizeof(request));
    if (buffer != nullptr) {
        request.dataBuffer = reinterpret_cast<uint64_t>(buffer);
        request.dataLength = length;
        // The caller speaks from the host's side, the driver from the device's.
        if (direction == kScsiDirIn)
            request.dataDirection = kScsiRequestDeviceToHost;
        else if (direction == kScsiDirOut)
            request.dataDirection = kScsiRequestHostToDevice;
        else
            request.dataDirection = kScsiRequestNoData;
    }
    std::memcpy(request.cdb, cdb, cdbLength);
    request.cdbLength = cdbLength;
    request.timeoutMs = timeoutSeconds * 1000u;

    OSALStatus status = SCSIDeviceIo(handle, request);
    if (status != kOsalSuccess) return status;

    if (sense != nullptr && senseLength != 0 && request.senseData[0] != 0)
        std::memcpy(sense, request.senseData, std::min<size_t>(senseLength, 32));
    return request.taskStatus != kScsiTaskGood ? kOsalCheckCondition : kOsalSuccess;
}

int COSALMac::SendNVMeCommand(const std::wstring& /*devicePath*/, const uint8_t* /*entry*/,
                              uint32_t /*entryDwords*/, void* /*buffer*/, uint32_t /*dataLength*/,
                              uint8_t /*direction*/, uint32_t /*timeoutSeconds*/,
                              uint8_t* /*completion*/, uint32_t /*completionDwords*/,
                              uint32_t /*reserved*/) {
    // Direct NVMe commands do not exist on this platform; the bridge carries them instead.
    return 2;
}

int COSALMac::CommitNVMeFirmware(const std::wstring& /*devicePath*/) {
    return 2;
}
