// What the three vendor security sets (1.0 plain, 1.1 hashed, 1.1 RSA) do
// alike on the emulated drive: a missing text sends nothing, and a wrong
// password is the drive's CHECK CONDITION, told to the caller in the same
// way by every set and never logged.
#include <gtest/gtest.h>

#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "tests/common/CapturingLogger.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

template <typename SetType, Flavour kSetFlavour>
struct SetKind {
    using Set = SetType;
    static constexpr Flavour kFlavour = kSetFlavour;
    // The module name of the set's log lines.
    static const char* Module() { return kSetFlavour == Flavour::V10 ? "RDSKLIBv10" : "RDSKLIBv11"; }
};

template <typename Kind>
class VendorSets : public ::testing::Test {
protected:
    VendorSets() : m_engine(Kind::kFlavour), m_protocol(m_engine), m_set(&m_protocol, 7) {}

    // The set's error line for the operation.
    bool Logged(const std::string& function) {
        return m_log->HasLine("command failed", Kind::Module(), LOG_ERROR, function);
    }

    VendorSecurityEngine m_engine;
    EngineProtocol m_protocol;
    typename Kind::Set m_set;
    ScopedCapturingLogger m_log;
};

using Kinds = ::testing::Types<SetKind<CRDSKDevVer10, Flavour::V10>,
                               SetKind<CRDSKDevVer11Hash, Flavour::V11Hash>,
                               SetKind<CRDSKDevVer11RSA, Flavour::V11Rsa>>;

class KindNames {
public:
    template <typename Kind>
    static std::string GetName(int) {
        switch (Kind::kFlavour) {
            case Flavour::V10: return "v10";
            case Flavour::V11Hash: return "v11hash";
            case Flavour::V11Rsa: return "v11rsa";
        }
        return "?";
    }
};

TYPED_TEST_SUITE(VendorSets, Kinds, KindNames);

TYPED_TEST(VendorSets, MissingTextsSendNothing) {
    auto& set = this->m_set;
    EXPECT_FALSE(set.RDSK_ValidateUserPassword(nullptr));
    EXPECT_FALSE(set.RDSK_UnlockUserPassword(nullptr));
    EXPECT_EQ(set.RDSK_DeleteUserPassword(nullptr), 5);
    EXPECT_FALSE(set.RDSK_SetMasterUserNameWithPassword(nullptr, "pw"));
    EXPECT_FALSE(set.RDSK_SetMasterUserNameWithPassword("name", nullptr));
    EXPECT_EQ(set.RDSK_ChangeUserPassword(nullptr, "new"), 5);
    EXPECT_EQ(set.RDSK_ChangeUserPassword("old", nullptr), 5);
    EXPECT_TRUE(this->m_protocol.Calls().empty());
    EXPECT_TRUE(this->m_log->Lines().empty());
}

TYPED_TEST(VendorSets, WrongPasswordIsACheckConditionAndChangesNothing) {
    auto& set = this->m_set;
    this->m_engine.SetPassword("right-pass");
    EXPECT_FALSE(set.RDSK_ValidateUserPassword("wrong-pass"));
    EXPECT_TRUE(this->Logged("RDSK_ValidateUserPassword"));
    EXPECT_FALSE(set.RDSK_UnlockUserPassword("wrong-pass"));
    EXPECT_TRUE(this->Logged("RDSK_UnlockUserPassword"));
    EXPECT_FALSE(set.RDSK_SetMasterUserNameWithPassword("new name", "wrong-pass"));
    EXPECT_TRUE(this->Logged("RDSK_SetMasterUserNameWithPassword"));
    // The int slots answer the drive protocol's status, 2 for the refusal,
    // without a line of their own.
    EXPECT_FALSE(this->m_log->ContainsSecret("wrong-pass"));
    this->m_log->Clear();
    EXPECT_EQ(set.RDSK_DeleteUserPassword("wrong-pass"), 2);
    EXPECT_EQ(set.RDSK_ChangeUserPassword("wrong-pass", "other-pass"), 2);
    EXPECT_TRUE(this->m_log->Lines().empty());
    EXPECT_EQ(this->m_engine.FailedPasswordChecks(), 5u);
    EXPECT_TRUE(this->m_engine.PasswordIs("right-pass"));
    EXPECT_NE(this->m_engine.UserName(), "new name");
    EXPECT_FALSE(this->m_log->ContainsSecret("wrong-pass"));
    EXPECT_FALSE(this->m_log->ContainsSecret("other-pass"));
}

}  // namespace
