// The operations of the TCG set that sign in to Admin1 with the drive's MSID:
// each logs its failures under its own name, and the MSID never reaches a
// log line, whether the session opens or the drive refuses it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "security/tcg/CRDSKDevVerTCG.h"
#include "support/logging/ILogMsg.h"
#include "tests/common/TcgSetRig.h"

using Calls = std::vector<std::string>;

namespace {

const char kModule[] = "RDSKLIBvTCG";

struct MsidOperation {
    const char* function;
    const char* readFailureLine;
    std::function<bool(CRDSKDevVerTCG&)> run;
};

// Every operation that reads the MSID, with the line it has always logged
// when the drive does not give it.
const std::vector<MsidOperation>& MsidOperations() {
    static const std::vector<MsidOperation> operations = {
        {"RDSK_SetUserPassword", "Failed to get defualt password",
         [](CRDSKDevVerTCG& set) { return set.RDSK_SetUserPassword("correct horse"); }},
        {"RDSK_DeleteUserPassword", "Failed to get defualt password",
         [](CRDSKDevVerTCG& set) { return set.RDSK_DeleteUserPassword("correct horse") == 0; }},
        {"RDSK_SetMasterUserNameWithPassword", "Failed to get defualt password",
         [](CRDSKDevVerTCG& set) { return set.RDSK_SetMasterUserNameWithPassword("Ann", ""); }},
        {"RDSK_SetMasterUserNameInFactoryMode", "Failed to get defualt password",
         [](CRDSKDevVerTCG& set) { return set.RDSK_SetMasterUserNameInFactoryMode("Ann"); }},
        {"RDSK_InitTCGDevice", "Failed to get default PW",
         [](CRDSKDevVerTCG& set) { return set.RDSK_InitTCGDevice(); }},
        {"RDSK_ChangeToFactoryMode", "Failed to get default PW",
         [](CRDSKDevVerTCG& set) { return set.RDSK_ChangeToFactoryMode(); }},
    };
    return operations;
}

}  // namespace

TEST(TcgSetMsid, UnreadableMsidIsLoggedUnderTheOperation) {
    for (const MsidOperation& operation : MsidOperations()) {
        SCOPED_TRACE(operation.function);
        // A drive without Opal 2: the general device answers the MSID read
        // with a failure and sends nothing.
        TcgSetRig rig;
        rig.engine.SetReportOpal2(false);
        CRDSKDevVerTCG& set = rig.Build();
        EXPECT_FALSE(operation.run(set));
        EXPECT_TRUE(
            rig.log->HasLine(operation.readFailureLine, kModule, LOG_ERROR, operation.function));
        EXPECT_EQ(rig.Exchanges(), 0u);
    }
}

TEST(TcgSetMsid, RefusedMsidSessionIsLoggedUnderTheOperationWithoutTheMsid) {
    TcgSetRig rig;
    CRDSKDevVerTCG& set = rig.Build();
    std::string msid;
    ASSERT_EQ(set.GetTCGDevice()->GetDefaultPW(msid), 0u);
    ASSERT_FALSE(msid.empty());
    ASSERT_TRUE(set.RDSK_InitTCGDevice());
    // With a password set Admin1 no longer carries the MSID.
    ASSERT_TRUE(set.RDSK_SetUserPassword("correct horse"));
    rig.Calls();
    rig.log->Clear();

    // A session alone: the operation logs the refusal itself.
    EXPECT_FALSE(set.RDSK_ChangeToFactoryMode());
    EXPECT_TRUE(
        rig.log->HasLine("Failed to start session", kModule, LOG_ERROR, "RDSK_ChangeToFactoryMode"));
    EXPECT_FALSE(rig.engine.SessionOpen());
    EXPECT_FALSE(rig.log->ContainsSecret(msid));

    // A session with a transaction: the transaction step logs it, as it does
    // for a password.
    rig.log->Clear();
    EXPECT_FALSE(set.RDSK_SetMasterUserNameInFactoryMode("Ann"));
    EXPECT_TRUE(rig.log->HasLine("Failed to start session", kModule, LOG_ERROR,
                                 "StartTCGSessionAndTransaction"));
    EXPECT_FALSE(rig.engine.SessionOpen());
    EXPECT_FALSE(rig.log->ContainsSecret(msid));
    for (const std::string& call : rig.Calls())
        EXPECT_EQ(call.find("Set"), std::string::npos) << call;
}
