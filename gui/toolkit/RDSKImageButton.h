#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "gui/toolkit/RDSKDrawnButton.h"
#include "gui/toolkit/RDSKPresAPI.h"

// The look that is built: 0 normal "_nor", 1 hover "_over", 2 pressed
// "_press", 3 disabled "_dis".
using ButtonState = int;
// The window id of an image button; it chooses the picture set.
using ButtonImageId = int;

// Every push button of the window system: its whole look is a set of
// pictures chosen by its window id, with the label, an optional progress
// overlay and an optional number badge drawn into them. Clicks go to the
// parent window (queued), never while disabled, in progress mode or busy.
class RDSKImageButton : public RDSKDrawnButton {
public:
    RDSKImageButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                    const wxSize& size, int32_t badgeCount = 0, int32_t progress = 0);
    ~RDSKImageButton() override;

    virtual void EnableButton();
    virtual void DisableButton();
    virtual void DrawButtonText(wxDC& dc, TextStyleId style);

    // Loads the set's picture of the state; for state 3 the label is drawn
    // into it with the disabled style. Always true.
    bool GetBitmapObject(wxBitmap& bitmap, ButtonState state);

    void SetText(const wxString& label);
    void SetBadgeCount(int32_t count);
    bool SetProgress(int32_t percent);
    bool StartProgress();
    bool FinishProgress();
    bool ResetProgress();
    bool BeginCancel();
    bool EndCancel();
    // Asks for the normal look (the pictures of states 0 to 2), made when
    // the button is first painted, measured or its pictures read; a picture
    // file that is missing is reported at once.
    void RebuildImages();

    const wxString& GetText() const { return m_label; }
    int32_t GetProgress() const { return m_progress; }
    int32_t GetBadgeCount() const { return m_badgeCount; }
    int32_t GetBadgeX() const {
        MakePendingPictures();
        return m_badgeX;
    }
    bool IsDisabledLook() const { return m_disabledLook; }
    bool IsCancelling() const { return m_cancelling; }
    bool IsProgressMode() const { return m_progressMode; }
    const wxRect& GetRectangle() const { return m_rect; }
    // The text style the label is drawn with in the state (0 to 3).
    TextStyleId GetTextStyle(ButtonState state) const { return m_styles[state & 3]; }
    void SetTextStyles(TextStyleId normal, TextStyleId hover, TextStyleId pressed,
                       TextStyleId disabled);

    // Where a label of the given width and its badge sit in the 234-pixel
    // area: the label's left edge and the badge's left edge.
    struct BadgeLayout {
        int labelX;
        int badgeX;
    };
    static BadgeLayout LayoutWithBadge(int labelWidth);
    // Width of the progress overlay for the percentage over the width.
    static int ProgressOverlayWidth(int32_t progress, int width);

protected:
    void BuildState(ButtonState state);
    // Asks for the disabled look (the picture of state 3 for every state),
    // made like the normal look.
    void ApplyDisabledLook();
    void MakePictures() override;
    // Cuts the pictures to the size once they are made (at once when they
    // are made already); the look asked for next is not cut.
    void CropPicturesTo(const wxSize& size);

    int16_t m_buttonId;
    wxString m_label;
    wxRect m_rect;
    int32_t m_badgeX = 0;
    bool m_cancelling = false;
    bool m_progressMode = false;
    TextStyleId m_styles[4];
    int32_t m_badgeCount;
    int32_t m_progress;
    bool m_disabledLook = false;

private:
    void OnCharHook(wxKeyEvent& event);
    void OnClick(wxCommandEvent& event);
    void LoadStatePicture(wxBitmap& bitmap, ButtonState state);
    void ReportMissingPictures(ButtonState state);

    bool m_pendingDisabledLook = false;
    std::vector<wxSize> m_pendingCrops;
};

// An image button whose width follows its label; the pictures are cut to
// the control's size.
class RDSKTextBtn : public RDSKImageButton {
public:
    RDSKTextBtn(wxWindow* parent, wxWindowID id, int height, int inset, const wxString& label,
                uint8_t extraInset, uint8_t styleGroup);

    void EnableButton() override;
    void DisableButton() override;
    void DrawButtonText(wxDC& dc, TextStyleId style) override;
    void SetBitmapToRealSize();
    int GetInset() const { return m_inset; }

protected:
    wxPoint PictureOrigin(const wxBitmap& shown) const override;

private:
    int32_t m_inset;
};
