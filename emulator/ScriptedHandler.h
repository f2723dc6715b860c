#pragma once

#include <functional>
#include <utility>

#include "emulator/ICdbHandler.h"

// A personality written inline by a test:
//   drive.AddPersonality<ScriptedHandler>(
//       [](EmulatedDrive&, ScsiExchange& x, ScsiResult& r) {
//           if (x.Opcode() != 0xA2) return false;
//           r.Good();
//           return true;
//       });
class ScriptedHandler : public ICdbHandler {
public:
    using Script = std::function<bool(EmulatedDrive&, ScsiExchange&, ScsiResult&)>;
    explicit ScriptedHandler(Script script) : m_script(std::move(script)) {}
    bool Handle(EmulatedDrive& drive, ScsiExchange& exchange, ScsiResult& result) override {
        return m_script && m_script(drive, exchange, result);
    }

private:
    Script m_script;
};
