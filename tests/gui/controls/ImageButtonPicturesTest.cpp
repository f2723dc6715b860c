#include <gtest/gtest.h>
#include <wx/panel.h>

#include <algorithm>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKImageButton.h"
#include "tests/gui/harness/GuiTestHelpers.h"

namespace {

wxColour Pixel(const wxBitmap& bitmap, int x, int y) {
    const wxImage image = bitmap.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

bool SamePixels(const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    const wxImage left = a.ConvertToImage();
    const wxImage right = b.ConvertToImage();
    const size_t bytes = static_cast<size_t>(left.GetWidth()) * left.GetHeight() * 3;
    return std::equal(left.GetData(), left.GetData() + bytes, right.GetData());
}

// An image button's pictures (its picture set, decoded, with the label drawn
// into them) are made when the button is first painted or its pictures are
// read, not when it is made or its look is asked for.
class ImageButtonPicturesTest : public guitest::GuiTest {
protected:
    void SetUp() override { ResetPictureCacheForTesting(); }
    void TearDown() override {
        ResetPictureCacheForTesting();
        guitest::GuiTest::TearDown();
    }
    guitest::TestFrame m_frame;
};

TEST_F(ImageButtonPicturesTest, ButtonOfAHiddenPageDecodesNothingUntilShown) {
    auto* page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(300, 100));
    page->Hide();
    auto* button = new RDSKImageButton(page, 609, "OK", wxPoint(10, 10), wxSize(170, 40));
    // Each of these asked for a new look; none of them is made yet.
    button->DisableButton();
    button->SetText("CANCEL");
    button->EnableButton();
    guitest::PumpFor(50);
    for (const char* name :
         {"bt_01_default_nor", "bt_01_default_over", "bt_01_default_press", "bt_01_default_dis"})
        EXPECT_EQ(PictureDecodesForTesting(name), 0u) << name;

    page->Show();
    ASSERT_TRUE(guitest::PumpUntil(
        [] { return PictureDecodesForTesting("bt_01_default_nor") > 0; }, 2000));
    guitest::Pump();
    // The look asked for last is the one made: the normal pictures, once
    // each; the disabled look asked for before it is never made.
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_nor"), 1u);
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_over"), 1u);
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_press"), 1u);
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_dis"), 0u);
    // The picture shown is the set's picture with the last label drawn in.
    const wxBitmap shown = button->GetBitmapLabel();
    const RDSKBitmap plain("bt_01_default_nor");
    ASSERT_TRUE(shown.IsOk());
    EXPECT_EQ(shown.GetSize(), plain.GetSize());
    EXPECT_FALSE(SamePixels(shown, plain));
    EXPECT_EQ(Pixel(shown, 1, 1), Pixel(plain, 1, 1));
}

// Reading the pictures, or the size the layout asks for, makes them at once,
// and the same pictures as showing the button: the look does not depend on
// when it is made.
TEST_F(ImageButtonPicturesTest, ReadingOrMeasuringMakesTheSamePicturesAsShowing) {
    auto* page = new wxPanel(m_frame.Get(), wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
    page->Hide();
    auto* measured = new RDSKImageButton(page, 941, "NEXT", wxPoint(0, 0), wxSize(170, 40));
    auto* shown = new RDSKImageButton(m_frame.Get(), 941, "NEXT", wxPoint(0, 120),
                                      wxSize(170, 40));
    ASSERT_TRUE(guitest::PumpUntil(
        [] { return PictureDecodesForTesting("bt_01_default_nor") > 0; }, 2000));
    EXPECT_EQ(measured->GetBestSize(), RDSKBitmap("bt_01_default_nor").GetSize());
    EXPECT_TRUE(SamePixels(measured->GetBitmapLabel(), shown->GetBitmapLabel()));
    EXPECT_TRUE(SamePixels(measured->GetBitmapCurrent(), shown->GetBitmapCurrent()));
    EXPECT_TRUE(SamePixels(measured->GetBitmapPressed(), shown->GetBitmapPressed()));
    // One decode of each file for both buttons.
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_nor"), 1u);

    // A disabled look asked for on the hidden button is made when read.
    measured->DisableButton();
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_dis"), 0u);
    const wxBitmap disabled = measured->GetBitmapLabel();
    EXPECT_EQ(PictureDecodesForTesting("bt_01_default_dis"), 1u);
    EXPECT_TRUE(SamePixels(disabled, measured->GetBitmapPressed()));
    EXPECT_FALSE(SamePixels(disabled, shown->GetBitmapLabel()));
}

}  // namespace
