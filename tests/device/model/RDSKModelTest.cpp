#include <gtest/gtest.h>

#include <string>

#include "device/model/RDSKModelHolder.h"
#include "device/model/RDSKModelIndex.h"

namespace {

constexpr int kSat = 0;
constexpr int kSnt = 1;

// What a holder answers for one model, slot by slot.
struct ModelRow {
    const char* productText;
    int protocolKind;
    int index;
    uint16_t asicId;
    uint32_t imageModelId;
    uint8_t configModelId;
    const char* defaultBridgeFw;
    bool status0Valid;
    const char* familyTag;
    bool requiresVUEnable;
    bool paddedSerial;
    bool tcg;
    bool fingerprint;
    bool m30Family;
};

const ModelRow kModelRows[] = {
    {"Korvane Roaming Disk M10", kSat, 0, 0x0000, 60, 90, "13053121000000", true, "", true, false,
     false, false, false},
    {"Korvane Roaming Disk M20", kSat, 1, 0x2105, 60, 90, "13053121000000", true, "", true, false,
     false, false, false},
    {"Korvane Roaming Disk M30", kSat, 2, 0x2105, 30, 90, "16110951000000", false, "RDSK", false,
     true, false, false, true},
    {"Korvane Roaming Disk N10", kSnt, 3, 0x0000, 0, 255, "", false, "RDSK", false, true, false,
     false, false},
    {"Korvane Roaming Disk M40 Sense", kSnt, 4, 0x2360, 90, 90, "18071201000000", false, "RDSK",
     false, true, true, true, false},
    {"Korvane Roaming Disk M40 ROM", kSnt, 5, 0x2360, 90, 90, "18071201000000", false, "RDSK",
     false, true, true, false, false},
    {"Korvane Roaming Disk M40 Rugged", kSnt, 6, 0x2360, 90, 90, "18071201000000", false, "RDSK",
     false, true, true, false, false},
    {"Korvane Roaming Disk M50", kSnt, 7, 0x2360, 90, 90, "21090191250200", false, "RDSK", false,
     true, true, false, false},
    {"Korvane Roaming Disk M50 Rugged", kSnt, 7, 0x2360, 90, 90, "21090191250200", false, "RDSK",
     false, true, true, false, false},
    {"Korvane Roaming Disk M35", kSat, 8, 0x2105, 30, 90, "16110951000000", false, "RDSK", false,
     true, false, false, true},
};

// An M35 whose status cannot be read continues as the incomplete model.
const ModelRow kIncompleteM35Row = {
    "Korvane Roaming Disk M35", kSat, 9, 0x2105, 30, 90, "16110951000000", false, "RDSK", false,
    true, false, false, true};

void ExpectConstants(const RDSKModelHolder& holder, const ModelRow& row) {
    EXPECT_EQ(holder.GetModelIndex(), row.index);
    EXPECT_EQ(holder.GetBridgeAsicId(), row.asicId);
    EXPECT_EQ(holder.GetBridgeImageModelId(), row.imageModelId);
    EXPECT_EQ(holder.GetBridgeConfigModelId(), row.configModelId);
    EXPECT_EQ(holder.GetDefaultBridgeFwVersion(), row.defaultBridgeFw);
    EXPECT_EQ(holder.GetRBufSize(), 9u);
    EXPECT_EQ(holder.IsSAreaStatusValid(0), row.status0Valid);
    EXPECT_TRUE(holder.IsSAreaStatusValid(1));
    EXPECT_EQ(holder.IsSAreaStatusValid(2), row.status0Valid);
    EXPECT_EQ(holder.GetFamilyTag(), row.familyTag);
    EXPECT_EQ(holder.RequiresVUEnable(), row.requiresVUEnable);
    EXPECT_EQ(holder.UsesPaddedSerial(), row.paddedSerial);
    EXPECT_FALSE(holder.IsRelinkRequired());
    EXPECT_EQ(holder.IsTCGModel(), row.tcg);
    EXPECT_EQ(holder.HasFingerPrintSensor(), row.fingerprint);
    EXPECT_EQ(holder.IsM30Family(), row.m30Family);
}

TEST(RDSKModelHolderTest, EveryModelAnswersItsConstants) {
    for (const ModelRow& row : kModelRows) {
        SCOPED_TRACE(row.productText);
        RDSKModelHolder holder;
        ASSERT_TRUE(holder.CreateModel(row.productText, row.protocolKind));
        ExpectConstants(holder, row);
    }
}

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
        EXPECT_EQ(holder.GetModelIndex(), kModelNone);
        EXPECT_EQ(holder.GetBridgeAsicId(), 0);
        EXPECT_FALSE(holder.IsTCGModel());
    }
}

TEST(RDSKModelHolderTest, FailedCreateDropsTheModelMadeBefore) {
    RDSKModelHolder holder;
    ASSERT_TRUE(holder.CreateModel("Korvane Roaming Disk M40 Sense", kSnt));
    EXPECT_FALSE(holder.CreateModel("Korvane Roaming Disk M40 Sense", kSat));
    EXPECT_EQ(holder.GetModelIndex(), kModelNone);
    EXPECT_FALSE(holder.HasFingerPrintSensor());
    EXPECT_EQ(holder.GetDefaultBridgeFwVersion(), "");
}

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

TEST(RDSKModelHolderTest, OnlyAnM35BecomesTheIncompleteModel) {
    RDSKModelHolder m35;
    ASSERT_TRUE(m35.CreateModel("Korvane Roaming Disk M35", kSat));
    std::string name = "unchanged";
    ASSERT_TRUE(m35.SetIncompleteModel(name));
    EXPECT_EQ(name, "M35(Incomplete)");
    EXPECT_EQ(m35.GetModelIndex(), kModelM35Incomplete);
    ExpectConstants(m35, kIncompleteM35Row);
    // Once switched it is no longer index 8.
    name = "unchanged";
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
