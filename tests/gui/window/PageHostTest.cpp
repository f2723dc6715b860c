#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/gui/window/FrameTestSupport.h"

namespace {

using frametest::FrameTest;

// A frame host that is no window: it only notes what pages asked of it.
class NotingHost : public RDSKFrameHost {
public:
    void ShowLoading(bool show) override { Add(show ? "ShowLoading 1" : "ShowLoading 0"); }
    void HideLoading(bool stop) override { Add(stop ? "HideLoading 1" : "HideLoading 0"); }
    void ShowMessageDialog(int kind, const wxString& message, const wxString&, Action,
                           const wxString&, Action, const wxString&) override {
        Add("ShowMessageDialog " + std::to_string(kind) + " " + message.utf8_string());
    }
    void HideMessageDialog() override { Add("HideMessageDialog"); }
    void RaiseLoadingDialog() override { Add("RaiseLoadingDialog"); }

    std::vector<std::string> calls;

private:
    void Add(const std::string& call) { calls.push_back(call); }
};

// Every page the application's factory makes reaches the host it was given,
// also when its parent window is not that host: the host is handed in, not
// looked up among the page's parents.
TEST_F(FrameTest, EveryPageReachesTheHostItWasGivenUnderAnyParent) {
    guitest::TestFrame parent(wxSize(800, 600));
    std::unique_ptr<RDSKPageFactory> pages = frametest::ApplicationPages();
    NotingHost host;

    struct Made {
        std::string name;
        RDSKPanel* page;
    };
    std::vector<Made> made{{"column", pages->CreateDriveColumn(parent.Get(), &host)}};
    for (int32_t code : {PAGE_CODE_WELCOME, PAGE_CODE_MAIN, PAGE_CODE_UNLOCK, PAGE_CODE_SETTINGS,
                         PAGE_CODE_FP_REGIST, PAGE_CODE_FP_MANAGE, PAGE_CODE_UPDATE,
                         PAGE_CODE_NO_DEVICE})
        made.push_back({"page " + std::to_string(code), pages->CreatePage(code, parent.Get(), &host)});
    for (int32_t mode : {0x10, 0x20, 0x40, 0x80})
        made.push_back({"info " + std::to_string(mode),
                        pages->CreateInfoPage(mode, parent.Get(), &host, false)});

    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        ASSERT_NE(m.page, nullptr);
        EXPECT_EQ(m.page->GetParent(), parent.Get());
        host.calls.clear();
        m.page->BeginDeviceOperation(1);
        m.page->ShowMessageDialog(1, "Notice", "CONFIRM", {}, wxString(), {});
        m.page->HideMessageDialog();
        EXPECT_EQ(host.calls, (std::vector<std::string>{"ShowLoading 1",
                                                        "ShowMessageDialog 1 Notice",
                                                        "HideMessageDialog"}));
        RDSKPanel::EndDeviceOperation();
    }
    for (const Made& m : made) delete m.page;
}

// A page given no host asks nothing of the frame it lies in.
TEST_F(FrameTest, APageWithoutAHostAsksNothingOfItsFrame) {
    RDSKFrame* frame = MakeFrame();
    const size_t journal = m_journal.size();
    auto* page = new RDSKPanel(frame, nullptr, 40, wxPoint(240, 0), wxSize(560, 600));
    page->ShowMessageDialog(1, "Notice", "CONFIRM", {}, wxString(), {});
    EXPECT_FALSE(frame->IsMessageDialogShown());
    page->BeginDeviceOperation(1);
    EXPECT_FALSE(frame->IsLoadingShown());
    EXPECT_EQ(m_journal.size(), journal);
    RDSKPanel::EndDeviceOperation();
    delete page;
}

}  // namespace
