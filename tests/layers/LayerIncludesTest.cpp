// The product's own sources against the map of its floors: every quoted
// include of every source and header under the product's folders, read from
// the source tree as it is now.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/layers/LayerMap.h"

namespace {

using layers::PendingException;
using layers::Violation;

// Includes allowed to run the wrong way while a move is under way: none.
// An entry names the file and the include as written; nothing may stay here
// once the move has landed (EveryPendingExceptionIsStillNeeded fails for an
// entry no include needs any more).
const std::vector<PendingException> kPendingExceptions = {};

class ProductLayers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_report = new layers::Report(layers::CheckTree(RDSK_SOURCE_DIR, kPendingExceptions));
    }
    static void TearDownTestSuite() {
        delete s_report;
        s_report = nullptr;
    }

    static std::vector<Violation> Of(Violation::Rule rule) {
        std::vector<Violation> found;
        std::copy_if(s_report->violations.begin(), s_report->violations.end(),
                     std::back_inserter(found),
                     [rule](const Violation& violation) { return violation.rule == rule; });
        return found;
    }

    static layers::Report* s_report;
};

layers::Report* ProductLayers::s_report = nullptr;

// A check that read nothing would pass everything: the tree must be there,
// with the includes it is known to have.
TEST_F(ProductLayers, TheSourceTreeIsRead) {
    const std::vector<layers::IncludeLine> includes = layers::ReadIncludes(RDSK_SOURCE_DIR);
    EXPECT_GT(includes.size(), 500u) << "source tree: " << RDSK_SOURCE_DIR;
    const auto has = [&](const std::string& file, const std::string& target) {
        return std::any_of(includes.begin(), includes.end(), [&](const layers::IncludeLine& line) {
            return line.file == file && line.target == target;
        });
    };
    EXPECT_TRUE(
        has("driver/com_korvane_driver_RoamingDiskClient.h", "driver/PassThroughRequest.h"));
    EXPECT_TRUE(has("app/shell/RDSKApp.cpp", "gui/window/RDSKFrame.h"));
    EXPECT_TRUE(has("support/osinfo/OSInfo.cpp", "platform/bundle/Bundle.h"));
}

TEST_F(ProductLayers, NoFolderIncludesAFolderAboveIt) {
    const std::vector<Violation> found = Of(Violation::Rule::Upward);
    EXPECT_TRUE(found.empty()) << "includes that run up the floors:\n" << layers::Describe(found);
}

TEST_F(ProductLayers, TheDriverIncludesOnlyItselfAndTheKernelStandIn) {
    const std::vector<Violation> found = Of(Violation::Rule::Driver);
    EXPECT_TRUE(found.empty()) << layers::Describe(found);
}

TEST_F(ProductLayers, NoTwoFoldersReachEachOther) {
    const std::vector<Violation> found = Of(Violation::Rule::Cycle);
    EXPECT_TRUE(found.empty()) << layers::Describe(found);
}

TEST_F(ProductLayers, TheDriversRequestLayoutIncludesOnlyTheStandardLibrary) {
    const std::vector<Violation> found = Of(Violation::Rule::Interface);
    EXPECT_TRUE(found.empty()) << layers::Describe(found);
}

TEST_F(ProductLayers, ThePlatformNeverCallsUpIntoTheIOKitLibrary) {
    const std::vector<Violation> found = Of(Violation::Rule::Facade);
    EXPECT_TRUE(found.empty()) << layers::Describe(found);
}

// A new folder or a file outside the known ones has to be put on the map
// first, so that nothing escapes the check by being new.
TEST_F(ProductLayers, EveryFileAndIncludeIsOnTheMap) {
    const std::vector<Violation> found = Of(Violation::Rule::Unmapped);
    EXPECT_TRUE(found.empty()) << layers::Describe(found);
}

TEST_F(ProductLayers, EveryPendingExceptionIsStillNeeded) {
    std::string unused;
    for (const PendingException& pending : s_report->unused)
        unused += "  " + pending.file + ": #include \"" + pending.written + "\"\n";
    EXPECT_TRUE(unused.empty()) << "no longer included: remove from kPendingExceptions\n" << unused;
}

}  // namespace
