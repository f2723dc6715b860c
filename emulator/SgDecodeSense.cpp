/*
 * Runs the external sg_decode_sense tool on a sense buffer and returns the text it prints.
 */
#include "emulator/SgDecodeSense.h"

#include <cstdio>
#include <cstdlib>

std::optional<std::string> SgDecodeSense(const std::vector<uint8_t>& sense) {
    // A static, so the probe runs once per process and its result is reused.
    static const bool available = std::system("command -v sg_decode_sense >/dev/null 2>&1") == 0;
    if (!available || sense.empty()) return std::nullopt;
    // The arguments are hex digits made here, never outside text.
    std::string command = "sg_decode_sense";
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    for (uint8_t byte : sense) {
        std::snprintf(hex, sizeof(hex), " %02x", byte);
        command += hex;
    }
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char chunk[256];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    return output;
}
