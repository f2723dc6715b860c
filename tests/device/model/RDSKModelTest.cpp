/*
 * Pins how a product text and a bridge kind select a drive model. ModelIndexFromProductText looks
 * at the text alone, while RDSKModelHolder::CreateModel also takes the bridge kind and refuses a
 * pair that does not belong together. The tests hold the two answers against each other, then
 * check what a holder says when it is empty, after a refusal, and after SetIncompleteModel, which
 * succeeds only on a holder that CreateModel has already made an M35. The tests share no state but
 * the constant model table, since each one builds its own holders.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/model/RDSKModelHolder.h"
#include "device/model/RDSKModelIndex.h"

namespace {

// These are the two protocolKind values the tests expect CreateModel to accept. The refusal test
// passes 2 as a kind that is neither.
constexpr int kSat = 0;
constexpr int kSnt = 1;

// Each product behind its own bridge, and the model index the rest of the
// code switches on.
struct ModelRow {
    const char* productText;
    int protocolKind;
    int index;
};

// Rows and indices are not one to one: M50 Rugged shares kModelM50 with the plain M50, while M40
// Rugged has an index of its own. "M40 ROM" yields the plain kModelM40.
const ModelRow kModelRows[] = {
    {"Korvane Roaming Disk M10", kSat, kModelM10},
    {"Korvane Roaming Disk M20", kSat, kModelM20},
    {"Korvane Roaming Disk M30", kSat, kModelM30},
    {"Korvane Roaming Disk N10", kSnt, kModelN10},
    {"Korvane Roaming Disk M40 Sense", kSnt, kModelM40Sense},
    {"Korvane Roaming Disk M40 ROM", kSnt, kModelM40},
    {"Korvane Roaming Disk M40 Rugged", kSnt, kModelM40Rugged},
    {"Korvane Roaming Disk M50", kSnt, kModelM50},
    {"Korvane Roaming Disk M50 Rugged", kSnt, kModelM50},
    {"Korvane Roaming Disk M35", kSat, kModelM35},
};

// A holder made for a product answers the model its product text names, so
// the holder and the text lookup never disagree about a drive.
TEST(RDSKModelHolderTest, EachProductIsAcceptedBehindItsBridgeAsTheModelItsTextNames) {
    for (const ModelRow& row : kModelRows) {
        SCOPED_TRACE(row.productText);
        RDSKModelHolder holder;
        ASSERT_TRUE(holder.CreateModel(row.productText, row.protocolKind));
        EXPECT_EQ(holder.GetModelIndex(), row.index);
        // The text lookup gets no bridge kind, so this holds only while both sides read the name
        // in the same way.
        EXPECT_EQ(holder.GetModelIndex(), ModelIndexFromProductText(row.productText));
    }
}

// The lookup searches for names anywhere in the text, in a fixed order, and the first hit wins.
// "M30 M35" contains both names and gives M35, so M35 is tried before M30; "M10 M50" gives M10, so
// M10 is tried before M50. A new model name has to take its place in that order. Text with no
// known name, the empty string included, gives kModelNone.
TEST(RDSKModelIndexTest, LongerNamesWinOverTheNamesTheyContain) {
    struct Case {
        const char* text;
        int index;
    } cases[] = {
        {"Korvane Roaming Disk M35", kModelM35},  // not M30
        {"M35 M30", kModelM35},
        {"M30 M35", kModelM35},  // order of the tests, not of the text
        {"Korvane Roaming Disk M40 Sense", kModelM40Sense},
        {"Korvane Roaming Disk M40 Rugged", kModelM40Rugged},
        {"Korvane Roaming Disk M40 ROM", kModelM40},
        {"Korvane Roaming Disk M40", kModelM40},
        {"Korvane Roaming Disk M50 Rugged", kModelM50},
        {"M10 M50", kModelM10},
        {"Korvane Roaming Disk m30", kModelNone},  // case-sensitive
        {"Korvane Roaming Disk M60", kModelNone},
        {"", kModelNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ModelIndexFromProductText(c.text), c.index);
    }
}

// Besides the swapped bridges, two rows cover the other ways to fail: M30 with kind 2, which is
// neither bridge, and an unknown product behind a valid bridge.
TEST(RDSKModelHolderTest, ModelBehindTheWrongBridgeIsRefused) {
    const struct {
        const char* text;
        int protocolKind;
    } cases[] = {
        {"Korvane Roaming Disk M10", kSnt},     {"Korvane Roaming Disk M20", kSnt},
        {"Korvane Roaming Disk M30", kSnt},     {"Korvane Roaming Disk M35", kSnt},
        {"Korvane Roaming Disk N10", kSat},     {"Korvane Roaming Disk M40 Sense", kSat},
        {"Korvane Roaming Disk M40", kSat},     {"Korvane Roaming Disk M40 Rugged", kSat},
        {"Korvane Roaming Disk M50", kSat},     {"Korvane Roaming Disk M30", 2},
        {"Korvane Roaming Disk Unknown", kSat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RDSKModelHolder holder;
        EXPECT_FALSE(holder.CreateModel(c.text, c.protocolKind));
        // After a refusal the holder has to answer just as if CreateModel had never been called.
        EXPECT_EQ(holder.GetModelIndex(), kModelNone);
        EXPECT_EQ(holder.GetBridgeAsicId(), 0);
        EXPECT_FALSE(holder.IsTCGModel());
    }
}

// The same text is accepted behind one bridge and then refused behind the other, on one holder. If
// the failed call kept the earlier model, the index would still be kModelM40Sense and a caller
// ignoring the return value would go on with the wrong drive.
TEST(RDSKModelHolderTest, FailedCreateDropsTheModelMadeBefore) {
    RDSKModelHolder holder;
    ASSERT_TRUE(holder.CreateModel("Korvane Roaming Disk M40 Sense", kSnt));
    EXPECT_FALSE(holder.CreateModel("Korvane Roaming Disk M40 Sense", kSat));
    EXPECT_EQ(holder.GetModelIndex(), kModelNone);
    EXPECT_FALSE(holder.HasFingerPrintSensor());
    EXPECT_EQ(holder.GetDefaultBridgeFwVersion(), "");
}

// CreateModel is never called here, so callers may query a holder without first checking that it
// has a model. Even S-Area status 1, which the healthy drive fixture reports, is not valid without
// one.
TEST(RDSKModelHolderTest, EmptyHolderAnswersZeroFalseAndEmpty) {
    RDSKModelHolder holder;
    EXPECT_EQ(holder.GetModelIndex(), kModelNone);
    EXPECT_EQ(holder.GetBridgeAsicId(), 0);
    EXPECT_EQ(holder.GetBridgeImageModelId(), 0u);
    EXPECT_EQ(holder.GetBridgeConfigModelId(), 0);
    EXPECT_EQ(holder.GetDefaultBridgeFwVersion(), "");
    EXPECT_EQ(holder.GetRBufSize(), 0u);
    EXPECT_FALSE(holder.IsSAreaStatusValid(1));
    EXPECT_EQ(holder.GetFamilyTag(), "");
    EXPECT_FALSE(holder.RequiresVUEnable());
    EXPECT_FALSE(holder.UsesPaddedSerial());
    EXPECT_FALSE(holder.IsRelinkRequired());
    EXPECT_FALSE(holder.IsTCGModel());
    EXPECT_FALSE(holder.HasFingerPrintSensor());
    EXPECT_FALSE(holder.IsM30Family());
}

// SetIncompleteModel switches the model in place and writes the name only when it succeeds. The
// text "unchanged" is there to show that a refused call leaves the caller's string alone.
TEST(RDSKModelHolderTest, OnlyAnM35BecomesTheIncompleteModel) {
    RDSKModelHolder m35;
    ASSERT_TRUE(m35.CreateModel("Korvane Roaming Disk M35", kSat));
    std::string name = "unchanged";
    ASSERT_TRUE(m35.SetIncompleteModel(name));
    EXPECT_EQ(name, "M35(Incomplete)");
    EXPECT_EQ(m35.GetModelIndex(), kModelM35Incomplete);
    // It is still an M35 in every other answer: same bridge, same family.
    RDSKModelHolder plain;
    // A second, unswitched M35 supplies the expected values, so the comparison still holds if the
    // figures for the M35 change.
    ASSERT_TRUE(plain.CreateModel("Korvane Roaming Disk M35", kSat));
    EXPECT_EQ(m35.GetBridgeAsicId(), plain.GetBridgeAsicId());
    EXPECT_EQ(m35.GetBridgeImageModelId(), plain.GetBridgeImageModelId());
    EXPECT_EQ(m35.GetBridgeConfigModelId(), plain.GetBridgeConfigModelId());
    EXPECT_EQ(m35.GetDefaultBridgeFwVersion(), plain.GetDefaultBridgeFwVersion());
    EXPECT_EQ(m35.GetFamilyTag(), plain.GetFamilyTag());
    EXPECT_EQ(m35.RequiresVUEnable(), plain.RequiresVUEnable());
    EXPECT_EQ(m35.UsesPaddedSerial(), plain.UsesPaddedSerial());
    EXPECT_EQ(m35.IsTCGModel(), plain.IsTCGModel());
    EXPECT_EQ(m35.HasFingerPrintSensor(), plain.HasFingerPrintSensor());
    EXPECT_TRUE(m35.IsM30Family());
    // Once switched it is no longer index 8.
    name = "unchanged";
    // The call cannot be repeated: the index is now kModelM35Incomplete, no longer kModelM35, so a
    // second switch reports failure.
    EXPECT_FALSE(m35.SetIncompleteModel(name));
    EXPECT_EQ(name, "unchanged");

    RDSKModelHolder m30;
    ASSERT_TRUE(m30.CreateModel("Korvane Roaming Disk M30", kSat));
    EXPECT_FALSE(m30.SetIncompleteModel(name));
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(m30.GetModelIndex(), kModelM30);

    RDSKModelHolder empty;
    EXPECT_FALSE(empty.SetIncompleteModel(name));
    EXPECT_EQ(empty.GetModelIndex(), kModelNone);
}

}  // namespace
