#pragma once

#include <cstddef>
#include <cstdint>

// The AES rounds on the x86-64 AES instructions, used by Aes.cpp when the CPU
// has them. The schedules are ours (Aes.h): the encryption schedule, and the
// equivalent inverse cipher's schedule for decryption, which is the round-key
// order and InvMixColumns form the decryption instructions take.

// True when this build targets x86-64 and the CPU has the AES instructions.
bool AesHardwareCpuSupport();

#if defined(__x86_64__)
// count blocks of 16 bytes, eight at a time while eight remain. input and
// output may be the same buffer. rounds: 10, 12 or 14. Call only when
// AesHardwareCpuSupport() is true.
void AesHardwareEncryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* input,
                              uint8_t* output, size_t count);
void AesHardwareDecryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* input,
                              uint8_t* output, size_t count);
#endif
