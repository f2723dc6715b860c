#pragma once

// The password story every vendor security set must pass on an emulated
// drive: first registration, password set, lock by reconnection, wrong and
// right passwords, rename, change and removal; and no secret in any log line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "security/vendor/CRDSKDevBase.h"
#include "tests/common/CapturingLogger.h"
#include "emulator/VendorSecurityEngine.h"
#include "tests/security/vendor/VendorTestSupport.h"

// Every secret the drive exchange carried: the password fields, digests and
// ciphertexts of the blocks, and the challenges of the salt and key pages.
inline std::vector<std::string> SecretsOf(const VendorSecurityEngine& engine) {
    std::vector<std::string> secrets;
    for (const auto& entry : engine.Trace()) {
        const std::vector<uint8_t>& block = entry.block;
        if (!entry.toDrive && entry.commandId == 12 && block.size() >= 32)
            secrets.push_back(SecretOf(Slice(block, 0, 32)));
        const bool passwordBlock = entry.toDrive && (entry.commandId == 3 || entry.commandId == 4 ||
                                                     entry.commandId == 6 || entry.commandId == 11);
        if (!passwordBlock) continue;
        for (size_t offset = 0; offset + 16 <= block.size(); offset += 16) {
            const std::vector<uint8_t> window = Slice(block, offset, offset + 16);
            if (std::any_of(window.begin(), window.end(), [](uint8_t b) { return b != 0; }))
                secrets.push_back(SecretOf(window));
        }
    }
    return secrets;
}

// Runs the story against one set; 'engine' is the drive behind 'protocol'.
inline void RunPasswordStory(VendorSecurityEngine& engine, CRDSKDevBase& set,
                             CapturingLogger& log) {
    DeviceStatusBlock status{};
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityNotRegistered);

    // First registration: name, then password.
    ASSERT_TRUE(set.RDSK_SetMasterUserNameInFactoryMode("Owner"));
    ASSERT_TRUE(set.RDSK_SetUserPassword("first-secret"));
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityUnlocked);

    // The drive locks when it is reconnected.
    engine.Reconnect();
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityLocked);
    EXPECT_FALSE(set.RDSK_ValidateUserPassword("not-the-secret"));
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("not-the-secret"));
    EXPECT_EQ(engine.SecurityState(), kSecurityLocked);
    EXPECT_EQ(engine.FailedPasswordChecks(), 2u);

    // The command layer validates, then unlocks.
    ASSERT_TRUE(set.RDSK_ValidateUserPassword("first-secret"));
    ASSERT_TRUE(set.RDSK_UnlockUserPassword("first-secret"));
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityUnlocked);

    // Rename with the password.
    EXPECT_FALSE(set.RDSK_SetMasterUserNameWithPassword("Thief", "not-the-secret"));
    ASSERT_TRUE(set.RDSK_SetMasterUserNameWithPassword("New Owner", "first-secret"));
    char name[128];
    ASSERT_TRUE(set.RDSK_GetMasterUserName(name));
    EXPECT_STREQ(name, "New Owner");

    // Change: a wrong old password is a check condition.
    EXPECT_EQ(set.RDSK_ChangeUserPassword("not-the-secret", "second-secret"), 2);
    EXPECT_EQ(set.RDSK_ChangeUserPassword("first-secret", "second-secret"), 0);
    EXPECT_TRUE(engine.PasswordIs("second-secret"));

    engine.Reconnect();
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("first-secret"));
    ASSERT_TRUE(set.RDSK_UnlockUserPassword("second-secret"));

    // Removal.
    EXPECT_EQ(set.RDSK_DeleteUserPassword("first-secret"), 2);
    EXPECT_EQ(set.RDSK_DeleteUserPassword("second-secret"), 0);
    ASSERT_TRUE(set.RDSK_GetCurrentStatus(&status, nullptr));
    EXPECT_EQ(status.securityState, kSecurityOff);
    EXPECT_FALSE(engine.HasPassword());
    EXPECT_EQ(engine.UserName(), "New Owner");

    // Nothing secret in any log line.
    for (const char* password : {"first-secret", "second-secret", "not-the-secret"})
        EXPECT_FALSE(log.ContainsSecret(password)) << password;
    for (const std::string& secret : SecretsOf(engine)) EXPECT_FALSE(log.ContainsSecret(secret));
    EXPECT_FALSE(log.ContainsSecret(
        SecretOf(std::vector<uint8_t>(engine.Challenge().begin(), engine.Challenge().end()))));
    EXPECT_FALSE(log.ContainsSecret(
        SecretOf(std::vector<uint8_t>(engine.Salt().begin(), engine.Salt().end()))));
}
