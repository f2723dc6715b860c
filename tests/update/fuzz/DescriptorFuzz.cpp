// Fuzz target: a decrypted package descriptor, parsed, turned into
// candidates, one selected for a drive and its firmware file picked. Nothing
// may crash or read past the given bytes; every value keeps to its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "update/package/DsrdDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so reading one byte too far is caught.
    std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(text.get(), data, size);
    DsrdDescriptor reader(L"/nowhere/DSRD.enc");
    reader.Parse(text.get(), size);
    for (const DsrdDeviceRecord& record : reader.Records()) {
        if (record.SN.size() > kDsrdSerialSize || record.MOD.size() > kDsrdModelSize ||
            record.CURFW.size() > kDsrdVersionSize || record.NEWFW.size() > kDsrdVersionSize)
            std::abort();
        for (const DsrdFileItem& item : record.fileItems)
            if (item.name.size() > kDsrdFileNameSize) std::abort();
    }
    std::vector<DsrdCandidate> candidates;
    reader.BuildCandidates(candidates);
    DsrdDescriptor chooser(candidates, "Korvane Roaming Disk M30", "RDFW0100", "K1");
    chooser.SelectRecord();
    const std::string file = chooser.FindFirmwareFile();
    if (!file.empty() && (file.size() < 11 || file.compare(9, 2, "K1") != 0)) std::abort();
    return 0;
}
