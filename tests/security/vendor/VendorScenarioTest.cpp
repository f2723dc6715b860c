// Whole user stories on an emulated vendor drive, for each security set:
// first registration, password set, lock by reconnection, wrong and right
// passwords, rename, change and removal. The emulator checks every proof on
// its own (plain field, salted digest, OAEP block), and no secret may reach
// a log line.
#include <gtest/gtest.h>

#include <memory>

#include "security/vendor/CRDSKDevVer10.h"
#include "security/vendor/CRDSKDevVer11Hash.h"
#include "security/vendor/CRDSKDevVer11RSA.h"
#include "tests/common/CapturingLogger.h"
#include "tests/security/vendor/VendorScenario.h"
#include "tests/security/vendor/VendorTestSupport.h"

namespace {

using Flavour = VendorSecurityEngine::Flavour;

std::unique_ptr<CRDSKDevBase> MakeSet(Flavour flavour, IRDSKProtocolInterface* protocol,
                                      uint64_t handle) {
    switch (flavour) {
        case Flavour::V10:
            return std::make_unique<CRDSKDevVer10>(protocol, handle);
        case Flavour::V11Hash:
            return std::make_unique<CRDSKDevVer11Hash>(protocol, handle);
        case Flavour::V11Rsa:
            return std::make_unique<CRDSKDevVer11RSA>(protocol, handle);
    }
    return nullptr;
}

class DirectScenarioTest : public ::testing::TestWithParam<Flavour> {};

TEST_P(DirectScenarioTest, PasswordLifecycle) {
    VendorSecurityEngine engine(GetParam());
    EngineProtocol protocol(engine);
    std::unique_ptr<CRDSKDevBase> set = MakeSet(GetParam(), &protocol, 3);
    ScopedCapturingLogger log;
    RunPasswordStory(engine, *set, *log);
    EXPECT_FALSE(log->Lines().empty());  // the failures were logged, without secrets
}

INSTANTIATE_TEST_SUITE_P(Sets, DirectScenarioTest,
                         ::testing::Values(Flavour::V10, Flavour::V11Hash, Flavour::V11Rsa),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Flavour::V10:
                                     return std::string("V10");
                                 case Flavour::V11Hash:
                                     return std::string("V11Hash");
                                 default:
                                     return std::string("V11Rsa");
                             }
                         });

}  // namespace
