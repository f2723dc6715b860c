/*
 * Draws buttons from pictures: the button id and the state choose a picture, over which progress,
 * label and badge are drawn. Setters change the stored values and then mark the pictures pending
 * through RebuildImages() or ApplyDisabledLook(); MakePictures() composes whichever look was asked
 * for last and applies the crops recorded meanwhile. Clicks are queued to the parent unless the
 * button looks disabled, is in progress mode or the application is busy. The text button narrows
 * itself to its label and shows a cropped or centred part of the wider picture.
 */
#include "gui/toolkit/RDSKImageButton.h"

#include <wx/dcmemory.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <cmath>

#include "gui/toolkit/RDSKBitmap.h"
#include "gui/toolkit/RDSKStaticText.h"
#include "support/logging/LogMacros.h"

namespace {

const wxColour kButtonBackground(44, 48, 51, 255);
// Indexed by ButtonState: 0 normal, 1 hover, 2 pressed, 3 disabled.
const char* const kSuffix[4] = {"_nor", "_over", "_press", "_dis"};

// How an id names its pictures.
enum class SetKind { None, Plain, PlainNoDis, Refresh, TextOnly, AddFp };

struct SetEntry {
    SetKind kind;
    const char* base;
};

SetEntry SetFor(int id) {
    switch (id) {
        case 32: return {SetKind::Plain, "msg_dlg_left_btn"};
        case 33: return {SetKind::Plain, "msg_dlg_right_btn"};
        case 102: return {SetKind::PlainNoDis, "bg_02"};
        case 111: return {SetKind::PlainNoDis, "bt_close"};
        case 210:
        case 311:
        case 407:
        case 610:
        case 712:
        case 1004: return {SetKind::Plain, "bt_01_highlight"};
        case 309: return {SetKind::Refresh, "bt_gray_refresh"};
        case 502:
        case 813:
        case 930: return {SetKind::Plain, "bt_back"};
        case 506:
        case 508:
        case 513: return {SetKind::PlainNoDis, "icon_edit"};
        case 609:
        case 710:
        case 711:
        case 941: return {SetKind::Plain, "bt_01_default"};
        case 809: return {SetKind::PlainNoDis, "icon_del"};
        case 810:
        case 811:
        case 940: return {SetKind::TextOnly, "bt_text_only_base"};
        case 812: return {SetKind::AddFp, "bt_add_fp"};
        case 927: return {SetKind::Plain, "progress_bt_bg"};
        case 933: return {SetKind::Plain, "bt_refresh"};
        default: return {SetKind::None, ""};
    }
}

// The resource name of the id's picture for the state; empty for none.
wxString PictureName(const SetEntry& set, ButtonState state) {
    // Kinds that lack a picture for some state fall back to another one: id 111 in state 3 gives
    // "bt_close_nor" and id 309 in state 1 gives "bt_gray_refresh_nor", while id 32 in state 3 has
    // its own "msg_dlg_left_btn_dis".
    const wxString base = set.base;
    switch (set.kind) {
        case SetKind::None: return wxString();
        case SetKind::TextOnly: return base;
        case SetKind::Refresh: return base + (state == 2 ? "_press" : "_nor");
        case SetKind::AddFp:
            return base + (state == 2 ? "_press" : state == 1 ? "_over" : "_nor");
        case SetKind::PlainNoDis:
            if (state < 0 || state > 3) return wxString();
            return base + (state == 3 ? "_nor" : kSuffix[state]);
        case SetKind::Plain:
            if (state < 0 || state > 3) return wxString();
            return base + kSuffix[state];
    }
    return wxString();
}

wxBitmap EmptyPicture(const wxRect& rect) {
    // A bitmap needs at least one pixel each way, so a size of 0 or the default -1 is raised to 1.
    wxBitmap bitmap(std::max(1, rect.width), std::max(1, rect.height), 32);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kButtonBackground));
    dc.Clear();
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

}  // namespace

RDSKImageButton::RDSKImageButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                 const wxPoint& pos, const wxSize& size, int32_t badgeCount,
                                 int32_t progress)
    : RDSKDrawnButton(parent, id, pos, size),
      m_buttonId(static_cast<int16_t>(id)),
      m_label(label),
      m_rect(pos, size),
      m_badgeCount(badgeCount),
      m_progress(progress) {
    SetBackgroundColour(kButtonBackground);
    const TextStyleId style = (id == 32 || id == 33) ? 30 : id == 927 ? 10 : id == 940 ? 25 : 9;
    SetTextStyles(style, style, style, style);
    Bind(wxEVT_CHAR_HOOK, &RDSKImageButton::OnCharHook, this);
    Bind(wxEVT_BUTTON, &RDSKImageButton::OnClick, this);
    RebuildImages();
}

RDSKImageButton::~RDSKImageButton() {
    RDSK_LOG("ImgBtn", LOG_VERBOSE, "~RDSKImageButton");
}

void RDSKImageButton::SetTextStyles(TextStyleId normal, TextStyleId hover, TextStyleId pressed,
                                    TextStyleId disabled) {
    m_styles[0] = normal;
    m_styles[1] = hover;
    m_styles[2] = pressed;
    m_styles[3] = disabled;
}

// Answers true in every case. For an id without a picture set the caller's bitmap stays untouched
// in states 0 to 2, while state 3 draws the label onto it, or onto a plain one if it is not valid.
bool RDSKImageButton::GetBitmapObject(wxBitmap& bitmap, ButtonState state) {
    if (SetFor(m_buttonId).kind == SetKind::None) RDSK_LOG("ImgBtn", LOG_DEBUG, "Unknown Button ID");
    LoadStatePicture(bitmap, state);
    return true;
}

void RDSKImageButton::LoadStatePicture(wxBitmap& bitmap, ButtonState state) {
    const SetEntry set = SetFor(m_buttonId);
    if (set.kind != SetKind::None) {
        const wxString name = PictureName(set, state);
        bitmap = name.empty() ? wxBitmap() : wxBitmap(RDSKBitmap(name));
    }
    // Only the disabled picture gets its label here; BuildState() draws the label for states 0 to
    // 2, where it has to go above the progress overlay.
    if (state == 3) {
        if (!bitmap.IsOk()) bitmap = EmptyPicture(m_rect);
        wxMemoryDC dc(bitmap);
        DrawButtonText(dc, m_styles[3]);
        dc.SelectObject(wxNullBitmap);
    }
}

void RDSKImageButton::ReportMissingPictures(ButtonState state) {
    auto check = [](const wxString& name) {
        if (RDSKBitmap::FindFile(name).empty()) ReportMissingResource(name, name + ".png");
    };
    const SetEntry set = SetFor(m_buttonId);
    if (set.kind == SetKind::None) {
        RDSK_LOG("ImgBtn", LOG_DEBUG, "Unknown Button ID");
    } else {
        const wxString name = PictureName(set, state);
        if (!name.empty()) check(name);
    }
    if (state == 3) return;
    if (ProgressOverlayWidth(m_progress, m_rect.width) > 0)
        check(wxString("progress_bt") + kSuffix[state]);
    if (m_badgeCount >= 1) check(wxString("badge_01") + kSuffix[state]);
}

// Cut down to whole pixels but at least one: 50 percent of 200 gives 100, and 1 percent of 60
// gives 0.6 and so 1. Below 1 or above 100 percent there is no overlay.
int RDSKImageButton::ProgressOverlayWidth(int32_t progress, int width) {
    if (progress < 1 || progress > 100) return 0;
    const int cut = static_cast<int>(std::trunc(progress * 0.01 * width));
    return std::max(1, cut);
}

RDSKImageButton::BadgeLayout RDSKImageButton::LayoutWithBadge(int labelWidth) {
    // The label and the 24 wide badge are centred together in 234: a label of 100 starts at (234 -
    // 124) / 2 = 55 and its badge at 100 + 55 + 6 = 161.
    const int x = (234 - (labelWidth + 24)) / 2;
    return {x, labelWidth + x + 6};
}

void RDSKImageButton::BuildState(ButtonState state) {
    wxBitmap bitmap;
    LoadStatePicture(bitmap, state);
    if (!bitmap.IsOk()) bitmap = EmptyPicture(m_rect);
    {
        wxMemoryDC dc(bitmap);
        const int overlayWidth = ProgressOverlayWidth(m_progress, m_rect.width);
        if (overlayWidth > 0) {
            RDSKBitmap overlay(wxString("progress_bt") + kSuffix[state]);
            if (overlay.IsOk()) {
                // GetSubBitmap() needs a rectangle inside the bitmap, so the cut is limited to the
                // overlay's own size.
                const wxRect cut(0, 0, std::min(overlayWidth, overlay.GetWidth()),
                                 std::min(m_rect.height, overlay.GetHeight()));
                if (cut.width > 0 && cut.height > 0)
                    dc.DrawBitmap(overlay.GetSubBitmap(cut), 0, 0, false);
            }
        }
        // Has to run before the badge is drawn, because it sets m_badgeX when there is a badge.
        DrawButtonText(dc, m_styles[state]);
        if (m_badgeCount >= 1) {
            RDSKBitmap badge(wxString("badge_01") + kSuffix[state]);
            if (badge.IsOk()) dc.DrawBitmap(badge, m_badgeX, 17, false);
            RDSKPresAPI::DrawTextFitFont(dc, wxString::Format("%d", m_badgeCount),
                                         wxRect(m_badgeX, 17, 24, 24), 21);
        }
        dc.SelectObject(wxNullBitmap);
    }
    if (state == 0) {
        SetBitmapLabel(bitmap);
    } else if (state == 1) {
        SetBitmapCurrent(bitmap);
    } else {
        SetBitmapPressed(bitmap);
    }
}

// The latest request wins: a disabled look or crops still waiting are dropped, so a caller who
// needs cropped pictures must ask for the crop afterwards.
void RDSKImageButton::RebuildImages() {
    for (ButtonState state = 0; state <= 2; ++state) ReportMissingPictures(state);
    m_pendingDisabledLook = false;
    m_pendingCrops.clear();
    SetPicturesPending();
}

void RDSKImageButton::ApplyDisabledLook() {
    ReportMissingPictures(3);
    m_pendingDisabledLook = true;
    m_pendingCrops.clear();
    SetPicturesPending();
}

void RDSKImageButton::MakePictures() {
    if (m_pendingDisabledLook) {
        wxBitmap bitmap;
        LoadStatePicture(bitmap, 3);
        // One picture serves all three states, so hovering and pressing change nothing.
        SetBitmapLabel(bitmap);
        SetBitmapCurrent(bitmap);
        SetBitmapPressed(bitmap);
    } else {
        for (ButtonState state = 0; state <= 2; ++state) BuildState(state);
    }
    std::vector<wxSize> crops;
    crops.swap(m_pendingCrops);
    for (const wxSize& size : crops) CropPicturesTo(size);
}

void RDSKImageButton::CropPicturesTo(const wxSize& size) {
    if (ArePicturesPending()) {
        m_pendingCrops.push_back(size);
        return;
    }
    auto crop = [&size](const wxBitmap& bitmap) {
        if (!bitmap.IsOk()) return bitmap;
        // Crops only shrink: a 300 wide picture cut to 120 becomes 120 wide, one of 80 stays 80.
        const wxRect cut(0, 0, std::min(size.GetWidth(), bitmap.GetWidth()),
                         std::min(size.GetHeight(), bitmap.GetHeight()));
        if (cut.width <= 0 || cut.height <= 0) return bitmap;
        return bitmap.GetSubBitmap(cut);
    };
    SetBitmapLabel(crop(GetBitmapLabel()));
    SetBitmapCurrent(crop(GetBitmapCurrent()));
    SetBitmapPressed(crop(GetBitmapPressed()));
}

void RDSKImageButton::EnableButton() {
    m_disabledLook = false;
    RebuildImages();
    Enable();
    Refresh();
}

void RDSKImageButton::DisableButton() {
    // The window itself is not disabled here, so clicks can still arrive; OnClick() drops them by
    // this flag.
    m_disabledLook = true;
    ApplyDisabledLook();
    Refresh();
}

void RDSKImageButton::DrawButtonText(wxDC& dc, TextStyleId style) {
    if (m_badgeCount <= 0) {
        RDSKPresAPI::DrawTextFitFont(dc, m_label, wxRect(0, 0, m_rect.width, m_rect.height),
                                     style);
        return;
    }
    // Measured in the normal style whatever the state, so that label and badge keep their place
    // when the state changes.
    RDSKPresAPI::ApplyTextStyle(dc, m_styles[0]);
    const int width = dc.GetTextExtent(m_label).GetWidth();
    const BadgeLayout layout = LayoutWithBadge(width);
    m_badgeX = layout.badgeX;
    RDSKPresAPI::DrawTextRightAligned(dc, m_label, wxRect(layout.labelX, 0, width, m_rect.height),
                                      style);
}

void RDSKImageButton::SetText(const wxString& label) {
    if (label == m_label) return;
    m_label = label;
    // Keeps the look the button has; a new text alone must not make it appear enabled.
    if (m_disabledLook)
        ApplyDisabledLook();
    else
        RebuildImages();
}

void RDSKImageButton::SetBadgeCount(int32_t count) {
    // A count of 0 is accepted and removes the badge, a negative one is ignored.
    if (count < 0 || count == m_badgeCount) return;
    m_badgeCount = count;
    RebuildImages();
}

bool RDSKImageButton::SetProgress(int32_t percent) {
    if (percent > 100 || percent == m_progress) return false;
    m_progress = percent;
    if (m_progressMode) SetText(wxString::Format("%d%%", percent));
    RebuildImages();
    return true;
}

bool RDSKImageButton::StartProgress() {
    if (m_progressMode) return false;
    m_progressMode = true;
    SetProgress(0);
    return true;
}

// Progress mode stays on, so clicks are still ignored until ResetProgress().
bool RDSKImageButton::FinishProgress() {
    if (!m_progressMode) return false;
    SetProgress(100);
    return true;
}

bool RDSKImageButton::ResetProgress() {
    m_cancelling = false;
    // Cleared before SetProgress(0), which in progress mode would replace the label with "0%".
    m_progressMode = false;
    SetText(_("UPDATE"));
    SetProgress(0);
    return true;
}

bool RDSKImageButton::BeginCancel() {
    if (m_cancelling) return false;
    m_cancelling = true;
    SetText(_("CANCEL"));
    return true;
}

bool RDSKImageButton::EndCancel() {
    if (!m_cancelling) return false;
    m_cancelling = false;
    SetProgress(100);
    return true;
}

void RDSKImageButton::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // Return (13) and space (32) are swallowed here, so they do not press the button; other keys
    // go on.
    if (key == 13 || key == 32) return;
    event.Skip();
}

void RDSKImageButton::OnClick(wxCommandEvent& event) {
    if (m_disabledLook || m_progressMode || wxIsBusy()) return;
    // Queued as a copy, so the parent acts once this handler has returned; without Skip() the
    // original goes no further.
    if (wxWindow* parent = GetParent()) parent->GetEventHandler()->QueueEvent(event.Clone());
}

// ---------------------------------------------------------------------------

RDSKTextBtn::RDSKTextBtn(wxWindow* parent, wxWindowID id, int height, int inset,
                         const wxString& label, uint8_t extraInset, uint8_t styleGroup)
    : RDSKImageButton(parent, id, label, wxPoint(0, 0), wxSize(300, height), 0, 0),
      m_inset(inset + extraInset) {
    // Four consecutive styles per group, one for each state: group 0 uses 38 to 41, group 1 uses
    // 42 to 45.
    const int k = styleGroup;
    SetTextStyles(38 + 4 * k, 39 + 4 * k, 40 + 4 * k, 41 + 4 * k);
    int width = 0;
    {
        auto* measure = new RDSKStaticText(this, wxID_ANY, label, wxRect(0, 0, 300, height), 0, 1,
                                           38 + 4 * k, false, false);
        width = measure->FitSizeToText().GetWidth();
        measure->Destroy();
    }
    // Exactly the text plus both insets: a label 80 wide with inset 5 and extra inset 10 gives 95,
    // of which 80 remain to the right of m_inset = 15.
    SetSize(width + extraInset + inset, height);
    // A rebuild drops waiting crops, so the cut to real size comes after it, here as in
    // EnableButton() and DisableButton().
    RebuildImages();
    SetBitmapToRealSize();
}

void RDSKTextBtn::EnableButton() {
    RDSKImageButton::EnableButton();
    SetBitmapToRealSize();
}

void RDSKTextBtn::DisableButton() {
    RDSKImageButton::DisableButton();
    SetBitmapToRealSize();
}

void RDSKTextBtn::DrawButtonText(wxDC& dc, TextStyleId style) {
    // With an inset the label starts near the left edge and the picture can be cropped on the
    // right. Without one the label is laid out over the full 300, and PictureOrigin() shifts the
    // picture instead.
    if (m_inset != 0) {
        RDSKPresAPI::DrawTextEllipsis(dc, m_label,
                                      wxRect(m_inset, 0, GetSize().GetWidth(), m_rect.height),
                                      style);
    } else {
        RDSKPresAPI::DrawTextFitFont(dc, m_label, wxRect(0, 0, 300, m_rect.height), style);
    }
}

wxPoint RDSKTextBtn::PictureOrigin(const wxBitmap& shown) const {
    // Without an inset the label is centred over the whole picture, which
    // stays wider than the control (it is never cropped then): the picture
    // is shown centred, so that the label falls in the middle of the
    // control instead of beyond its right edge.
    const int width = GetClientSize().GetWidth();
    if (m_inset != 0 || shown.GetWidth() <= width) return wxPoint(0, 0);
    // A 300 wide picture in a control 100 wide starts at (100 - 300) / 2 = -100, which brings its
    // middle from 150 to 50.
    return wxPoint((width - shown.GetWidth()) / 2, 0);
}

void RDSKTextBtn::SetBitmapToRealSize() {
    const wxSize size = GetSize();
    // Without an inset the picture must stay 300 wide, since a cut that keeps only the left part
    // could remove the centred label.
    if (m_inset == 0 && size.GetWidth() != 300) {
        RDSK_LOG("TextBtn", LOG_DEBUG, "Bitmap size is already modified to text only button");
        return;
    }
    CropPicturesTo(size);
}
