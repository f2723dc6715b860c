/*
 * Overrides each pure virtual of TCGDevBase with a constant answer, so code holding a TCGDevBase
 * needs no special case for such a drive. The constructor's status goes into m_status and comes
 * back from the operations that return a status. No override opens a session, so callers have none
 * to end.
 */
#pragma once

#include "security/tcg/TCGDevBase.h"

// A TCG device without usable TCG support: every TCG operation answers the
// status fixed at construction and touches no drive; identification and
// level-0 discovery (of the base) still reach the drive.
class TCGDevGeneral : public TCGDevBase {
public:
    // The status should not be 0, because each operation would then report a success that never
    // took place.
    TCGDevGeneral(IRDSKProtocolInterface* protocol, uint64_t handle, uint32_t status);

    uint32_t GetDefaultPW(std::string&) override { return m_status; }
    uint32_t SetMBRDone(uint8_t) override { return m_status; }
    uint32_t SetMBREnable(uint8_t) override { return m_status; }
    // Output buffers and references are left as the caller passed them, here and in the other
    // reads.
    uint32_t GetDataFromDataStoreTable(uint8_t*, uint32_t, uint16_t) override { return m_status; }
    uint32_t SetDataStoreTable(const uint8_t*, uint32_t, uint16_t) override { return m_status; }
    uint32_t GetUserEnabled(uint8_t&, uint8_t) override { return m_status; }
    uint32_t SetUserCommonName(const char*, uint8_t) override { return m_status; }
    uint32_t GetUserCommonName(uint8_t*, uint8_t) override { return m_status; }
    uint32_t SetPassword(const char*) override { return m_status; }
    uint32_t ConfirmLifeCycleIsManufactInActive() override { return m_status; }
    uint32_t ActivateLockingSP() override { return m_status; }
    uint32_t SetSIDPassword(const char*) override { return m_status; }
    uint32_t GiveACE_Anybody() override { return m_status; }
    uint32_t StartSession(uint32_t, uint32_t, const char*) override { return m_status; }
    uint32_t EndSession() override { return m_status; }
    uint32_t SetMBRTable(const std::vector<uint8_t>&, uint32_t) override { return m_status; }
    uint32_t GetMBRTable(std::vector<uint8_t>&, uint32_t) override { return m_status; }
    uint32_t ChangeLockedStatus(uint8_t, uint8_t) override { return m_status; }
    uint32_t ChangeLockEnabledStatus(uint8_t, uint8_t) override { return m_status; }
    uint32_t StartTransaction() override { return m_status; }
    uint32_t EndTransaction(uint8_t) override { return m_status; }
    uint32_t RevertTPer() override { return m_status; }
    uint32_t GiveAccessPermissionForUsers(uint32_t) override { return m_status; }
    uint32_t EnableUserAuthority(uint8_t) override { return m_status; }
    uint32_t DisableUserAuthority(uint8_t) override { return m_status; }
    uint32_t EnableAdmin2() override { return m_status; }
    // The return type has no room for the status, so false stands for "not executed".
    bool ExecuteTCGCommand(TCGCommand*, uint8_t) override { return false; }

private:
    // Set once by the constructor; nothing in this class changes it later.
    uint32_t m_status;
};
