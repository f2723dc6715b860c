// The device-layer logger of the fuzz targets: every line is composed (so the
// log sites run) and then dropped.
#include "support/logging/ILogMsg.h"

namespace {

class DroppingLogger : public ILogMsg {
public:
    void Msg(int, const char*, const char*, unsigned, const char*) override {}
};

DroppingLogger g_logger;

}  // namespace

ILogMsg* GetDeviceLayerLogger() { return &g_logger; }
ILogMsg* GetLogger() { return &g_logger; }
