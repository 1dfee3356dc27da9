// The modal registry with real windows: nested dialogs recalled newest first, owners disabled while any
// dialog is open and enabled again when the last one leaves, destroyed owners dropped.
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/dialogs/DlgModalRegistry.h"
#include "win/Window.h"

using namespace win;

namespace {

// Drives a CDlgModalRegistry through real popup windows and reads the outcome from return codes,
// window state and a recall log. The fixture gives each test a fresh registry and an empty log; a
// FakeDialog borrows both by reference, and constructing one only makes its window, so tests
// register it themselves. A recall runs OnRecall, which logs the dialog and unregisters it, so the
// registry is re-entered in the middle of its own call. Dialog windows go with their FakeDialog,
// owners still listed go in TearDown, and other windows are destroyed by the test.
HWND NewWindow(bool visible = true) {
    HWND h = CreateWindowExW(0, L"T", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr);
    if (visible) ShowWindow(h, SW_SHOW);
    return h;
}

// A dialog that records its recall and leaves the registry as a real one does.
struct FakeDialog : IDlgRecall {
    FakeDialog(CDlgModalRegistry& r, std::vector<FakeDialog*>& log, bool visible = true)
        : reg(r), recalls(log), hwnd(NewWindow(visible)) {}
    ~FakeDialog() override {
        // A test may already have destroyed the window to play a dialog that lost it.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    int OnRecall() override {
        recalls.push_back(this);
        reg.UnregisterDialog(this);
        return 100;
    }
    HWND GetHwnd() override { return hwnd; }
    CDlgModalRegistry& reg;
    std::vector<FakeDialog*>& recalls;
    HWND hwnd;
};

class ModalRegistryTest : public testing::Test {
protected:
    void TearDown() override {
        // Iterates over a copy, because destroying a listed owner also takes it out of the
        // registry's list.
        for (HWND h : std::vector<HWND>(reg.GetOwnerList()))
            if (IsWindow(h)) DestroyWindow(h);
    }
    CDlgModalRegistry reg;
    std::vector<FakeDialog*> recalls;
};

TEST_F(ModalRegistryTest, EndingTheOldestRecallsLaterDialogsNewestFirstThenEnablesOwners) {
    HWND owner = NewWindow();
    reg.RegisterOwner(owner);
    FakeDialog a(reg, recalls), b(reg, recalls), c(reg, recalls);
    for (FakeDialog* d : {&a, &b, &c}) EXPECT_EQ(reg.RegisterDialog(d), 101);
    EXPECT_FALSE(IsWindowEnabled(owner));

    // Ending the newest recalls nothing; the owner stays disabled while others are open.
    EXPECT_EQ(reg.UnregisterDialog(&c), 100);
    EXPECT_TRUE(recalls.empty());
    EXPECT_FALSE(IsWindowEnabled(owner));

    // Puts c back at the end, so the order is a, b, c again and ending a has two later dialogs to
    // recall: c, then b.
    reg.RegisterDialog(&c);
    reg.UnregisterDialog(&a);
    EXPECT_EQ(recalls, (std::vector<FakeDialog*>{&c, &b}));
    EXPECT_TRUE(reg.IsEmpty());
    EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ModalRegistryTest, LaterDialogWithoutWindowIsDroppedWithoutRecall) {
    FakeDialog a(reg, recalls), b(reg, recalls);
    reg.RegisterDialog(&a);
    reg.RegisterDialog(&b);
    // b stays registered and GetHwnd still returns the old handle, which no longer names a window.
    DestroyWindow(b.hwnd);
    reg.UnregisterDialog(&a);
    EXPECT_TRUE(recalls.empty());
    EXPECT_TRUE(reg.IsEmpty());
    EXPECT_EQ(reg.RecallAll(), 100);  // nothing open: nothing to do
}

TEST_F(ModalRegistryTest, CloseModeOneRemovesOnlyTheClosingDialog) {
    FakeDialog a(reg, recalls), b(reg, recalls);
    reg.RegisterDialog(&a);
    reg.RegisterDialog(&b);
    // Plain UnregisterDialog on the older a would recall b; mode 1 leaves b registered, hence the
    // count of 1.
    reg.UnregisterDialogWithMode(&a, 1);
    EXPECT_TRUE(recalls.empty());
    EXPECT_EQ(reg.GetDialogCount(), 1u);
    EXPECT_EQ(reg.RecallAll(), 101);
    EXPECT_EQ(recalls, (std::vector<FakeDialog*>{&b}));
}

TEST_F(ModalRegistryTest, OwnersRegisteredWhileOpenAreDisabledReRegisteringOnlyMoves) {
    HWND first = NewWindow(), second = NewWindow();
    reg.RegisterOwner(first);
    FakeDialog a(reg, recalls);
    reg.RegisterDialog(&a);
    reg.RegisterOwner(second);
    EXPECT_FALSE(IsWindowEnabled(second));

    // Enabled by hand while a is open, so a registration that disabled its window would show up
    // below.
    EnableWindow(first, TRUE);
    reg.RegisterOwner(first);  // already listed: moved to the end, not disabled
    EXPECT_TRUE(IsWindowEnabled(first));
    EXPECT_EQ(reg.GetOwnerList(), (std::vector<HWND>{second, first}));

    reg.UnregisterOwner(second);
    // Enabled on leaving the list, although dialog a is still open.
    EXPECT_TRUE(IsWindowEnabled(second));
    EXPECT_FALSE(reg.ContainsOwner(second));
    // No longer listed, so TearDown would not destroy it.
    DestroyWindow(second);
}

TEST_F(ModalRegistryTest, DestroyedOwnerLeavesTheList) {
    HWND owner = NewWindow(), main = NewWindow();
    reg.RegisterOwner(owner);
    reg.SetMainHwnd(main);
    DestroyWindow(owner);
    // No UnregisterOwner call was made; destroying the window was enough.
    EXPECT_FALSE(reg.ContainsOwner(owner));
    DestroyWindow(main);
    EXPECT_EQ(reg.GetMainHwnd(), nullptr);
}

TEST_F(ModalRegistryTest, OwnerWindowIsTheNewestShownDialogThenOwnerThenMainThenDesktop) {
    EXPECT_EQ(reg.GetOwnerWindow(), GetDesktopWindow());
    HWND main = NewWindow(false);
    reg.SetMainHwnd(main);
    EXPECT_EQ(reg.GetOwnerWindow(), GetDesktopWindow());  // hidden main window
    ShowWindow(main, SW_SHOW);
    EXPECT_EQ(reg.GetOwnerWindow(), main);

    HWND owner = NewWindow();
    reg.RegisterOwner(owner);
    EXPECT_EQ(reg.GetOwnerWindow(), owner);

    FakeDialog older(reg, recalls), newer(reg, recalls);
    reg.RegisterDialog(&older);
    reg.RegisterDialog(&newer);
    // Minimised, the newest dialog is passed over and the older one, still shown, is picked ahead
    // of the owner.
    ShowWindow(newer.hwnd, SW_MINIMIZE);
    EXPECT_EQ(reg.GetOwnerWindow(), older.hwnd);
    reg.RecallAll();
    DestroyWindow(main);
}

}  // namespace
