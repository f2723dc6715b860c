#pragma once

// A TCG security set over an emulated Opal drive, for the tests of the set:
// the Opal engine, the fingerprint sensor and the S-Area store, a protocol
// that hands them every security and vendor command, a fake sleeper and a
// capturing logger (also the device-layer logger).
//   TcgSetRig rig;                  // factory-fresh Opal drive
//   rig.Build();                    // the set: discovery, Opal device, Properties
//   rig.Set().RDSK_InitTCGDevice(); // ... then assert rig.Calls()
// Build() and Calls() clear the engine's trace and the log, so each step of
// a scenario is asserted on its own traffic.

#include <memory>
#include <string>
#include <vector>

#include "emulator/FingerprintSensor.h"
#include "emulator/TcgOpalEngine.h"
#include "emulator/TcgSAreaStore.h"
#include "security/tcg/CRDSKDevVerTCG.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/FakeSleeper.h"
#include "tests/common/TcgEngineProtocol.h"

class TcgSetRig {
public:
    explicit TcgSetRig(const TcgOpalEngine::Config& config = TcgOpalEngine::Config())
        : engine(config), sensor(&engine), protocol(engine) {
        protocol.sensor = &sensor;
        protocol.vendor = &sArea;
    }

    CRDSKDevVerTCG& Build() {
        set = std::make_unique<CRDSKDevVerTCG>(&protocol, 0x51);
        engine.ClearTrace();
        log->Clear();
        return *set;
    }
    CRDSKDevVerTCG& Set() { return *set; }

    // The session structure and method calls since the last call (see
    // TcgOpalEngine::CallNames); clears the trace and the log.
    std::vector<std::string> Calls() {
        std::vector<std::string> calls = engine.CallNames();
        engine.ClearTrace();
        return calls;
    }
    // Security commands that reached the drive since the last ClearTrace.
    size_t Exchanges() const { return engine.Trace().size(); }

    // A reconnect: the drive power-cycles and the set is built again, as the
    // drive object does after a re-attach.
    CRDSKDevVerTCG& Reconnect() {
        engine.PowerCycle();
        return Build();
    }

    FakeSleeper sleeper;
    ScopedCapturingLogger log;
    TcgOpalEngine engine;
    FingerprintSensor sensor;  // security protocol F0h; its slots follow User1-User4
    TcgSAreaStore sArea;       // the vendor commands of the S-Area
    EngineProtocol protocol;
    std::unique_ptr<CRDSKDevVerTCG> set;
};
