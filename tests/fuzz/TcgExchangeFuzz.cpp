// Fuzz target: a whole Opal device life against a drive whose every answer
// comes from the fuzz input: level-0 discovery, Properties, the MSID read,
// a session start with a password, a Get, a Set, a transaction holding the
// reads of the DataStore, a user, the MBR and the life cycle, and the end of
// the session.
// Each receive takes a 2-byte length and that many bytes of the input (the
// rest of the receive buffer stays zero); sends succeed unless the input
// says otherwise.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/protocol/IRDSKProtocolInterface.h"
#include "security/tcg/TCGDevOpal.h"
#include "support/clock/Sleeper.h"

namespace {

// Waits take no time; the clock moves with each wait so the time bound ends polling.
class InstantSleeper : public ISleeper {
public:
    void SleepMs(uint32_t ms) override { m_now += ms; }
    uint64_t NowMs() override { return m_now; }

private:
    uint64_t m_now = 0;
};

class FuzzedDrive : public IRDSKProtocolInterface {
public:
    explicit FuzzedDrive(FuzzedDataProvider& input) : m_input(input) {}

    OSALStatus ExecuteCommandById(uint64_t, uint32_t, void*, uint32_t, uint64_t) override {
        return 5;
    }
    OSALStatus SecurityCommand(uint64_t, bool send, uint8_t, uint16_t, void* buffer,
                               uint32_t length) override {
        if (m_input.remaining_bytes() == 0) return 2;
        if (send) return m_input.ConsumeIntegralInRange<uint8_t>(0, 15) == 0 ? 2 : 0;
        const size_t size = m_input.ConsumeIntegralInRange<size_t>(0, length);
        std::vector<uint8_t> bytes = m_input.ConsumeBytes<uint8_t>(size);
        std::memset(buffer, 0, length);
        if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
        return 0;
    }
    OSALStatus GetDeviceInfo(uint64_t, ProtocolRequest* request, uint32_t) override {
        auto* identity = static_cast<DeviceIdentity*>(request->data);
        std::string model = m_input.ConsumeRandomLengthString(40);
        std::memcpy(identity->modelText, model.data(), model.size());
        return 0;
    }
    OSALStatus IdentifyDevice(uint64_t, void*, uint32_t) override { return 5; }

private:
    FuzzedDataProvider& m_input;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstantSleeper sleeper;
    SetSleeper(&sleeper);
    FuzzedDataProvider input(data, size);
    FuzzedDrive drive(input);
    {
        TCGDevOpal device(&drive, 1);
        std::string msid;
        device.GetDefaultPW(msid);
        device.StartSession(TCGUidTable::kLockingSP, TCGUidTable::kAdmin1, "password");
        device.GetTableInfoByUID(TCGUidTable::kMBRControl, 1, 2);
        device.SetTableInfoByUID(TCGUidTable::kUser1, 2, "name");
        device.SetTableInfoByUID(TCGUidTable::kMBRControl, 2, TCGUint{1});
        // the reads and transactions of the Locking SP set-up and the locks
        device.StartTransaction();
        uint8_t record[144] = {};
        device.GetDataFromDataStoreTable(record, 0, sizeof(record));
        uint8_t enabled = 0;
        device.GetUserEnabled(enabled, 1);
        uint8_t name[33] = {};
        device.GetUserCommonName(name, 2);
        std::vector<uint8_t> mbr(512);
        device.GetMBRTable(mbr, 0);
        device.ConfirmLifeCycleIsManufactInActive();
        device.EndTransaction(1);
        device.EndSession();
        device.UpdateDeviceInfo();
    }
    SetSleeper(nullptr);
    return 0;
}
