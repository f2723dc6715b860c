/*
 * Turns the OS layer's device records into drive objects and keeps them in a list guarded by one
 * mutex. EnumRDSK scans, then passes each record to AllocRDSK, which checks it with
 * IsEligibleDevice, notes whether its serial number is new and initialises the object.
 * CreateDeviceByIndex takes the same path for a single record but leaves the list alone. The
 * identity read by the eligibility check, with its model text possibly rewritten, is the one the
 * drive object keeps.
 */
#include "device/drive/CDeviceMgmt.h"

#include <cstring>

#include "device/osal/COSALMac.h"
#include "device/protocol/CSATProtocol.h"
#include "device/protocol/CSNTProtocol.h"
#include "support/logging/LogMacros.h"

namespace {

constexpr char kModule[] = "RDSKLIB";
// Length of "Korvane Roaming Disk M": 7 + 1 + 7 + 1 + 4 + 1 + 1 = 22, so a comparison covers the
// series letter and ignores the model number after it.
constexpr size_t kModelPrefixLength = 22;
constexpr char kIncompleteM35Path[] = "ven_korvane&prod_rdsk_m30_nexa";

// The length compared is fixed, so a prefix must be exactly 22 characters; a shorter one would
// bring its terminator into the comparison and match only an equal text.
bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, kModelPrefixLength) == 0;
}

}  // namespace

CDeviceMgmt::CDeviceMgmt(COSALIf* osal) : m_osal(osal), m_records(kRecordCount) {
    if (m_osal == nullptr) {
        m_ownedOsal = std::make_unique<COSALMac>();
        m_osal = m_ownedOsal.get();
    }
}

CDeviceMgmt::~CDeviceMgmt() {
    std::lock_guard<std::mutex> guard(m_listLock);
    // The drives go before the OS layer, because their protocols were made over it.
    m_drives.clear();
    m_ownedOsal.reset();
}

std::unique_ptr<CRDSKev> CDeviceMgmt::MakeDrive() {
    return std::make_unique<CRDSKev>();
}

uint8_t CDeviceMgmt::EnumRDSK(int maxCount) {
    std::lock_guard<std::mutex> guard(m_listLock);
    // Cleared so that a scan that finds fewer devices leaves no record of an earlier one behind.
    for (DeviceRecord& record : m_records) record = DeviceRecord();
    m_drives.clear();

    const int found = m_osal->ScanDevice(m_records.data(), kRecordCount);
    RDSK_DEVLOG(kModule, LOG_INFO, found << "devices were found");
    if (found < 1) return 0;

    const int limit = std::min(maxCount, kRecordCount);
    for (int i = 0; i < found && i < kRecordCount; ++i) {
        // The limit counts accepted drives, not records, and a drive's index is its place in the
        // list: if the second of three records is refused, records 0 and 2 become drives 0 and 1.
        if (static_cast<int>(m_drives.size()) >= limit) break;
        std::unique_ptr<CRDSKev> drive =
            AllocRDSK(m_records[i], static_cast<uint8_t>(m_drives.size()));
        if (!drive) continue;
        RDSK_DEVLOG(kModule, LOG_INFO, "RDSK found");
        m_drives.push_back(std::shared_ptr<CRDSKev>(std::move(drive)));
    }
    return static_cast<uint8_t>(m_drives.size());
}

std::unique_ptr<CRDSKev> CDeviceMgmt::CreateDeviceByIndex(int index) {
    DeviceRecord record;
    if (!m_osal->GetDeviceRecord(index, record)) return nullptr;
    // The index given selects an OS record; the drive object itself gets index 0, as it has no
    // place in the list.
    return AllocRDSK(record, 0);
}

CRDSKev* CDeviceMgmt::GetDevice(uint16_t index) {
    std::lock_guard<std::mutex> guard(m_listLock);
    return index < m_drives.size() ? m_drives[index].get() : nullptr;
}

std::shared_ptr<CRDSKev> CDeviceMgmt::GetDeviceShared(uint16_t index) {
    std::lock_guard<std::mutex> guard(m_listLock);
    return index < m_drives.size() ? m_drives[index] : nullptr;
}

uint16_t CDeviceMgmt::GetDeviceCount() {
    std::lock_guard<std::mutex> guard(m_listLock);
    return static_cast<uint16_t>(m_drives.size());
}

std::unique_ptr<CRDSKev> CDeviceMgmt::AllocRDSK(const DeviceRecord& record, uint8_t index) {
    DeviceIdentity identity{};
    DeviceRecord copy = record;
    if (!IsEligibleDevice(copy.devType, copy.ssdType, copy.phynum, &identity, copy)) return nullptr;
    std::unique_ptr<CRDSKev> drive = MakeDrive();
    // Must come after the eligibility check, which fills in the serial number, and before
    // InitInfo.
    drive->SetFirstSightSinceStart(FirstSight(identity));
    if (!drive->InitInfo(index, &identity, &copy, m_osal)) return nullptr;
    RDSK_DEVLOG(kModule, LOG_INFO, "RDSK Object Created");
    return drive;
}

bool CDeviceMgmt::FirstSight(const DeviceIdentity& identity) {
    const std::string serial(identity.serialNumber,
                             strnlen(identity.serialNumber, sizeof identity.serialNumber));
    // A drive without a serial number cannot be told from another one.
    if (serial.find_first_not_of(' ') == std::string::npos) return false;
    // A lock of its own, since EnumRDSK already holds the list mutex when it gets here and that
    // mutex cannot be taken twice by one thread.
    std::lock_guard<std::mutex> guard(m_seenLock);
    return m_seenSerials.insert(serial).second;
}

bool CDeviceMgmt::IsEligibleDevice(int devType, int ssdType, uint64_t handle,
                                   DeviceIdentity* identity, const DeviceRecord& record) {
    // Serves this one identity read; the drive object makes its own protocol later, in InitInfo.
    std::unique_ptr<IRDSKProtocolInterface> protocol;
    if (ssdType == kSsdTypeNvme)
        protocol = std::make_unique<CSNTProtocol>(m_osal);
    else if (ssdType == kSsdTypeSata)
        protocol = std::make_unique<CSATProtocol>(m_osal);
    else {
        RDSK_DEVLOG(kModule, LOG_ERROR, "Undefined protocol Type" << handle);
        return false;
    }
    ProtocolRequest request;
    request.headerLength = kDeviceInfoRequestSize;
    request.data = identity;
    request.count = sizeof(DeviceIdentity);
    request.selector = static_cast<uint32_t>(devType);
    const OSALStatus status = protocol->GetDeviceInfo(handle, &request, kDeviceInfoRequestSize);
    protocol.reset();
    if (status != 0) return false;

    if (devType == kDevTypeNSeries) return StartsWith(identity->modelText, "Korvane Roaming Disk N");
    if (devType == kDevTypeMSeries) {
        // A drive with this text in its path gets the full M35 name whatever model text it
        // reported, and so passes the prefix test below.
        if (record.DriveID.find(kIncompleteM35Path) != std::string::npos) {
            std::memset(identity->modelText, 0, sizeof identity->modelText);
            SetIdentityText(identity->modelText, sizeof identity->modelText,
                            "Korvane Roaming Disk M35");
        }
        if (StartsWith(identity->modelText, "Korvane Roaming Disk M")) return true;
        if (StartsWith(identity->modelText, "KORVANE Roaming Disk M")) {
            // Only the first 22 characters are replaced, so "KORVANE Roaming Disk M10" becomes
            // "Korvane Roaming Disk M10", the spelling CRDSKev::IsM10Model compares with.
            std::memcpy(identity->modelText, "Korvane Roaming Disk M", kModelPrefixLength);
            return true;
        }
        return false;
    }
    RDSK_DEVLOG(kModule, LOG_ERROR, "Undefined Device Type" << handle);
    return false;
}
