#pragma once

// The data messages of the simulator's SCSI command, written and read
// directly in the JSON library's styled form (the bytes the peer expects),
// without building a JSON tree: a 32 KiB piece of an image is some 600,000
// characters, and a tree of 32,768 members costs more than the pipe.
//
// Shapes, members in the order the styled writer gives an object's members
// (byte order of their names), three-space indentation, one member a line:
//   data message:   d0 ... d(n-1), each a byte 0-255; "null" without data
//   result message: d0 ... d(K-1), dataSize K, s0 ... s(L-1), senselen L
// so that "d10" comes before "d2", and "dataSize" after every "d<digits>".

#include <cstdint>
#include <string>

namespace SimDataMessage {

// The data message of 'count' bytes.
std::string EncodeData(const uint8_t* data, uint64_t count);
// The result data message: 'count' data bytes and 'senseLength' sense bytes.
std::string EncodeResult(const uint8_t* data, uint64_t count, const uint8_t* sense,
                         uint8_t senseLength);

// Reads a data message that must carry exactly 'count' bytes into 'out'
// (room for 'count' bytes). False for anything the encoder does not write.
bool ReadData(const std::string& text, uint8_t* out, uint64_t count);

struct ResultCounts {
    uint64_t dataSize = 0;
    uint64_t senseLength = 0;
};
// Reads a result data message announcing at most 'maxDataSize' data bytes;
// stores at most 'dataCapacity' data bytes and 'senseCapacity' sense bytes
// (either buffer may be null). A missing count reads as 0 (with no bytes of
// its kind), as any number missing from an answer does. False for anything
// else the encoder does not write; the buffers may then hold part of it.
bool ReadResult(const std::string& text, uint64_t maxDataSize, uint8_t* data,
                uint64_t dataCapacity, uint8_t* sense, uint64_t senseCapacity,
                ResultCounts& counts);

}  // namespace SimDataMessage
