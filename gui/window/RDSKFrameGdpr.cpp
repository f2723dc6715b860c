#include <wx/settings.h>

#include "gui/window/RDSKFrame.h"
#include "support/config/ConfigManager.h"
#include "support/logging/LogMacros.h"

// The European-resident question, asked once before any drive is touched.

namespace {

constexpr const char* kModule = "RDSKFrame";
constexpr int kKindQuestion = 0;
constexpr int kKindNotice = 2;
// The notice is always the default language's text.
constexpr const char* kNoticeFile = "eng.txt";

}  // namespace

void RDSKFrame::AskGdprResidence() {
    ShowMessageDialog(kKindQuestion, _("Are you a resident of a European country (GDPR country)?"),
                      _("Yes"), [this] { ShowGdprNotice(); }, _("No"),
                      [this] { OnGdprAnswerNo(); }, wxString());
}

void RDSKFrame::ShowGdprNotice() {
    Hide();
    ShowMessageDialog(kKindNotice,
                      _("Personal Information Notice for European Country (GDPR Country) "
                        "Residents"),
                      _("Next"), [this] { OnGdprNoticeNext(); }, _("Back"),
                      [this] { OnGdprNoticeBack(); }, kNoticeFile);
}

void RDSKFrame::OnGdprNoticeNext() {
    GdprAnswered(1);
}

void RDSKFrame::OnGdprAnswerNo() {
    GdprAnswered(2);
}

void RDSKFrame::OnGdprNoticeBack() {
    Hide();
    AskGdprResidence();
}

void RDSKFrame::GdprAnswered(int answer) {
    Hide();
    HideMessageDialog();
    ConfigManager& config = ConfigManager::GetInstance();
    config.SetConfigValue(CFG_GDPR_ANSWER, std::to_string(answer));
    // Saved now: an application that does not exit cleanly must not ask again.
    if (!config.SaveConfig()) {
        RDSK_LOG(kModule, LOG_ERROR, "fail to write config");
    }
    DeviceScanRequested();
    CentreOnScreenAt800x600();
}
