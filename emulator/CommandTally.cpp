/*
 * Condenses recorded traces into counts that a test can compare and print. TallyCommands walks the
 * drive's trace for SCSI commands, then the engine's trace for security traffic and its call names
 * for sessions; Text prints the result on one line.
 */
#include "emulator/CommandTally.h"

#include <sstream>

namespace {
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kTcgProtocol = 0x01;
constexpr uint8_t kComIdManagementProtocol = 0x02;
constexpr uint16_t kDiscoveryComId = 0x0001;
const char kStartSession[] = "StartSession";
}  // namespace

std::string CommandTally::Text() const {
    std::ostringstream text;
    text << commands << " commands, " << inquiries << " INQUIRY, " << discoveries
         << " discoveries, " << tcgSends << " IF-SEND, " << tcgReceives << " IF-RECV, "
         << comIdRequests << " ComID management, " << properties << " Properties, "
         << sessions.size() << " sessions:";
    for (const std::string& session : sessions) text << " [" << session << "]";
    return text.str();
}

CommandTally TallyCommands(const EmulatedDrive& drive, const TcgOpalEngine* engine) {
    CommandTally tally;
    for (const EmulatedCommand& command : drive.Trace()) {
        ++tally.commands;
        if (!command.cdb.empty() && command.cdb[0] == kInquiry) ++tally.inquiries;
    }
    if (engine == nullptr) return tally;
    for (const TcgOpalEngine::TraceEntry& entry : engine->Trace()) {
        if (entry.protocol == kComIdManagementProtocol) {
            ++tally.comIdRequests;
        } else if (entry.protocol == kTcgProtocol) {
            // Sends to ComID 0001h count nowhere: a send and a receive there add one discovery and
            // nothing to tcgSends.
            if (entry.comId == kDiscoveryComId)
                tally.discoveries += entry.send ? 0 : 1;
            else if (entry.send)
                ++tally.tcgSends;
            else
                ++tally.tcgReceives;
        }
    }
    for (const std::string& call : engine->CallNames()) {
        if (call == "Properties") ++tally.properties;
        // Subtracting 1 leaves out the terminating null, so 12 characters are compared and
        // "StartSession LockingSP" matches as a prefix.
        if (call.compare(0, sizeof kStartSession - 1, kStartSession) == 0)
            tally.sessions.push_back(call);
    }
    return tally;
}
