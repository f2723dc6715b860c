#pragma once

// Independent references for tests of the data key and of AES-256-ECB:
// OpenSSL does the cipher, and the data key is derived here on its own from
// the build-time table rather than by the code under test.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "settings/BuildSettings.h"

// Each table byte at an even position, rotated right by one bit.
inline std::vector<uint8_t> ReferenceDataKey() {
    std::vector<uint8_t> key;
    for (size_t i = 0; i < 64; i += 2) {
        const uint8_t b = BuildSettings::kDataKeyTable[i];
        key.push_back(static_cast<uint8_t>((b >> 1) | (b << 7)));
    }
    return key;
}

// OpenSSL's AES-256-ECB without padding over the input, zero-filled to a
// multiple of 16 bytes.
inline std::vector<uint8_t> OpensslEcb(std::vector<uint8_t> input, const std::vector<uint8_t>& key,
                                       bool encrypt) {
    input.resize((input.size() + 15) / 16 * 16, 0);
    std::vector<uint8_t> output(input.size() + 16);
    int written = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr,
                                encrypt ? 1 : 0),
              1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, output.data(), &written, input.data(),
                               static_cast<int>(input.size())),
              1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, output.data() + written, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    output.resize(static_cast<size_t>(written + tail));
    return output;
}
