// Window parts: children loaded from the layout "src" names, host messages handed to the handler and on
// to the next receiver when it leaves them, and the caption that moves itself in drag mode 0.
#include <gtest/gtest.h>

#include "app/ui/dialogs/CtrlPart.h"
#include "app/ui/dialogs/DlgBase.h"
#include "win/Window.h"

using namespace SOUI;
using namespace win;

namespace {

// Each test builds a fresh host window from an in-memory layout with two parts and a caption,
// drives it through SetAttribute, SendMessageW or SSendMessage, and reads the outcome from child
// counts, recorded ids or window rectangles. Handler is the probe behind a part: it notes the
// commands that reach it and tells the part through SetMsgHandled whether a message stops there.
// For routing, each part gets its handler first and is then added to the host as a receiver, and
// the order of adding is the order of delivery.
struct Handler : ISCtrlPartHandler {
    using ISCtrlPartHandler::ISCtrlPartHandler;
    void OnInit() override { ++inits; }
    void OnMenuCommand(UINT, UINT id, HWND) override {
        commands.push_back(static_cast<int>(id));
        // Set afresh for each command, so an earlier verdict cannot linger. With handledId 5,
        // command 5 is claimed and command 6 is left for the next receiver.
        GetPart()->SetMsgHandled(id == handledId);
    }
    LRESULT ProcessWindowMessage(UINT msg, WPARAM, LPARAM) override {
        GetPart()->SetMsgHandled(msg == WM_USER + 7);
        // Returned even for messages left unhandled, so the flag alone decides whether the sender
        // sees 42.
        return 42;
    }
    int inits = 0;
    UINT handledId = 0;
    std::vector<int> commands;
};

class CtrlPartTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"TestHost");
        res_ = std::make_shared<SResProviderMemory>();
        app_->AddResProvider(res_);
        RegisterPartControls(*app_);
        __SetThemeNameV2(L"web", L"ovrane");
        res_->Add(L"LAYOUT", L"bar",
                  R"(<include><text name="t1">one</text><text name="t2">two</text></include>)");
        res_->Add(L"LAYOUTGLOBAL", L"bar2", R"(<include><text name="u1">other</text></include>)");
        pugi::xml_document doc;
        doc.load_string(R"(<SOUI width="300" height="200"><root>
            <part name="p1" pos="0,0,-0,40" src="bar"/><part name="p2" pos="0,50,-0,90"/>
            <captionex name="cap" pos="10,100,@50,@20"/></root></SOUI>)");
        host_ = std::make_unique<SDlgBaseWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        host_->Create(nullptr, WS_POPUP, 0, 0, 0, 0, 0);
        // Borrowed pointers into the host's window tree: they dangle once host_ is reset.
        p1_ = static_cast<SCtrlPart*>(host_->FindChildByName(L"p1"));
        p2_ = static_cast<SCtrlPart*>(host_->FindChildByName(L"p2"));
    }
    void TearDown() override {
        // The window goes first, while the application its controls were registered with still
        // exists.
        host_.reset();
        app_.reset();
    }
    std::unique_ptr<SApplication> app_;
    std::shared_ptr<SResProviderMemory> res_;
    std::unique_ptr<SDlgBaseWnd> host_;
    SCtrlPart *p1_ = nullptr, *p2_ = nullptr;
};

TEST_F(CtrlPartTest, SrcLoadsReplacesOrEmptiesTheChildren) {
    ASSERT_NE(p1_, nullptr);
    EXPECT_EQ(p1_->GetChildrenCount(), 2);
    p1_->SetAttribute(L"src", L"");  // nothing changes
    EXPECT_EQ(p1_->GetChildrenCount(), 2);
    // The upper-case name reaches the same attribute, and the new layout replaces both old
    // children instead of adding to them.
    p1_->SetAttribute(L"SRC", L"LAYOUTGLOBAL:bar2");
    ASSERT_EQ(p1_->GetChildrenCount(), 1);
    EXPECT_EQ(p1_->GetChild(0)->GetName(), L"u1");
    p1_->SetAttribute(L"src", L"LAYOUT:missing");  // the old children go, none come
    EXPECT_EQ(p1_->GetChildrenCount(), 0);
}

TEST_F(CtrlPartTest, HostMessagesReachHandlersInOrderUntilOneHandlesThem) {
    Handler h1(host_.get(), p1_), h2(host_.get(), p2_);
    p1_->SetHandler(&h1);
    p2_->SetHandler(&h2);
    // OnInit has run from SetHandler, before the part receives host messages.
    EXPECT_EQ(h1.inits, 1);
    host_->AddMessageReceiver(p1_);
    host_->AddMessageReceiver(p2_);

    h1.handledId = 5;
    SendMessageW(host_->GetHwnd(), WM_COMMAND, 5, 0);  // handled by the first: the second never sees it
    SendMessageW(host_->GetHwnd(), WM_COMMAND, 6, 0);  // left by the first: goes on to the second
    EXPECT_EQ(h1.commands, (std::vector<int>{5, 6}));
    EXPECT_EQ(h2.commands, (std::vector<int>{6}));

    // A private message passes the handler's result back only when the handler marked it handled.
    EXPECT_EQ(SendMessageW(host_->GetHwnd(), WM_USER + 7, 0, 0), 42);
    // Both handlers returned 42 here too, but neither marked the message handled, so the sender
    // gets 0.
    EXPECT_EQ(SendMessageW(host_->GetHwnd(), WM_USER + 8, 0, 0), 0);
}

TEST_F(CtrlPartTest, DragModeZeroMovesTheControlOnlyAfterAPress) {
    auto* cap = static_cast<SCaptionEx*>(host_->FindChildByName(L"cap"));
    ASSERT_NE(cap, nullptr);
    cap->SetDragMode(0);
    CRect start = cap->GetWindowRect();
    cap->SSendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(40, 120));
    EXPECT_EQ(cap->GetWindowRect().left, start.left);

    cap->SSendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 105));
    // The caption moves by the pointer's travel since the press, 35 - 20 = 15 and 110 - 105 = 5,
    // not to the pointer's position.
    cap->SSendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(35, 110));
    EXPECT_EQ(cap->GetWindowRect().left, start.left + 15);
    EXPECT_EQ(cap->GetWindowRect().top, start.top + 5);
    cap->SSendMessage(WM_LBUTTONUP, 0, MAKELPARAM(35, 110));
    // The release ended the drag, so these further 25 pixels to the right change nothing.
    cap->SSendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(60, 130));
    EXPECT_EQ(cap->GetWindowRect().left, start.left + 15);
}

}  // namespace
