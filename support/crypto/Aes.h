#pragma once

#include <cstddef>
#include <cstdint>

// The AES block cipher (FIPS 197) for 128-, 192- and 256-bit keys. The
// blocks run on the CPU's AES instructions where the CPU has them (x86-64),
// in the table-driven form otherwise; both give the same bytes from the same
// schedules. Modes of operation are built by the callers.

// A schedule holds 4 x (rounds + 1) words: at most 60 (14 rounds).
constexpr size_t kAesMaxScheduleWords = 60;
constexpr size_t kAesBlockSize = 16;

// Expands a key of keyBits (128, 192 or 256) into the encryption schedule.
// Returns the number of rounds (10, 12, 14), or 0 for any other size.
int AesExpandEncryptKey(uint32_t* schedule, const uint8_t* key, int keyBits);

// The schedule of the equivalent inverse cipher for the same key (round keys
// in reverse order, InvMixColumns applied to all but the first and last).
int AesExpandDecryptKey(uint32_t* schedule, const uint8_t* key, int keyBits);

// One block; input and output may be the same buffer.
void AesEncryptBlock(const uint32_t* schedule, int rounds, const uint8_t* input, uint8_t* output);
void AesDecryptBlock(const uint32_t* schedule, int rounds, const uint8_t* input, uint8_t* output);

// count blocks of 16 bytes each, one after the other (ECB): the same bytes
// as the one-block functions block by block, several blocks in flight at a
// time. input and output are the same buffer or do not overlap at all.
void AesEcbEncryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* input,
                         uint8_t* output, size_t count);
void AesEcbDecryptBlocks(const uint32_t* schedule, int rounds, const uint8_t* input,
                         uint8_t* output, size_t count);

// True when this build and CPU have the AES instructions.
bool AesHardwareAvailable();
// True when the block functions run on them now.
bool AesHardwareInUse();
// For tests: false keeps every block function on the tables until it is
// called again with true (which uses the instructions where available).
void AesAllowHardware(bool allowed);

// One block under a raw key: the schedule is built for this call and wiped
// afterwards. Always return 0.
int Aes128EncryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key);
int Aes192EncryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key);
int Aes256EncryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key);
int Aes128DecryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key);
int Aes192DecryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key);
int Aes256DecryptBlock(uint8_t* output, const uint8_t* input, const uint8_t* key);
