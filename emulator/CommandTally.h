#pragma once

// What a drive received, counted by kind, for tests that hold the host to a
// number of exchanges (a status refresh, a scan):
//
//   drive.ClearTrace(); engine.ClearTrace();
//   ... the host's work ...
//   CommandTally tally = TallyCommands(drive, &engine);
//   EXPECT_EQ(tally.discoveries, 1u) << tally.Text();
//
// The SCSI commands come from the drive's trace, the TCG traffic from the
// Opal engine's trace (whatever bridge carried it), the sessions from the
// engine's method calls.

#include <cstddef>
#include <string>
#include <vector>

#include "emulator/EmulatedDrive.h"
#include "emulator/TcgOpalEngine.h"

struct CommandTally {
    size_t commands = 0;       // SCSI commands of every kind
    size_t inquiries = 0;      // INQUIRY, standard data or a VPD page
    size_t discoveries = 0;    // level-0 discovery receives (protocol 01h, ComID 0001h)
    size_t tcgSends = 0;       // IF-SENDs of a ComPacket (protocol 01h, the base ComID)
    size_t tcgReceives = 0;    // IF-RECVs of an answer (protocol 01h, the base ComID)
    size_t comIdRequests = 0;  // ComID management transfers (protocol 02h), both ways
    size_t properties = 0;     // Properties calls
    // The sessions started, in order, as the engine names them
    // ("StartSession LockingSP", "StartSession AdminSP", ...).
    std::vector<std::string> sessions;

    // One line with every count, for a failure message.
    std::string Text() const;
};

// 'engine' may be null (a drive without TCG): the TCG counts stay 0.
CommandTally TallyCommands(const EmulatedDrive& drive, const TcgOpalEngine* engine);
