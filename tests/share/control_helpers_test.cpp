// Helpers for the toolkit's controls (text measuring and fitting, list scrolling, combo choice, drop
// targets of a subtree, edits keeping their selection), the timed window-text read, and the utility
// library's own message loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "WinTestSupport.h"
#include "soui/SApplication.h"
#include "soui/SHostWnd.h"
#include "soui/controls/SAdapter.h"
#include "soui/controls/SListView.h"
#include "soui/controls/StockControls.h"
#include "window/ControlHelpers.h"
#include "window/HookPipe.h"

using namespace SOUI;

namespace {

// Each test gets a fresh application and, through Host, one window tree built from inline XML. The
// tests then look up controls by name and call the helpers on them. The fixture owns both objects,
// so pointers into the tree are good only until TearDown or the next Host call.
class ControlHelpers : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SApplication>(L"HelperHost");
        RegisterStockControls(*app_);
        // Without this registration the loader would have no class for the fakeedit element in the
        // XML.
        app_->RegisterWindowClass<FakeEdit>();
    }
    void TearDown() override {
        // The window tree goes first, because it was created while the application and its
        // registered window classes were in place.
        host_.reset();
        app_.reset();
    }
    // Builds the tree from the first element of the XML, replacing a host made earlier in the same
    // test. The caller must not delete the returned pointer. Malformed XML marks the test as
    // failed but does not stop it here.
    SHostWnd* Host(const char* xml) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml));
        host_ = std::make_unique<SHostWnd>();
        host_->_InitFromXml(doc.first_child(), 0, 0);
        // At scale 100 the positions in the XML can be compared directly with measured pixels,
        // such as the 60-wide text in the wrapping test.
        host_->SetScale(100);
        host_->Create(nullptr);
        return host_.get();
    }

    // An edit that keeps a selection and answers the rich-edit selection messages.
    class FakeEdit : public SWindow {
        SOUI_CLASS_NAME(SWindow, L"fakeedit")
    public:
        // Tests write this directly to set a starting selection and read it back to see what a
        // helper stored.
        win::CHARRANGE sel;
        // For both messages lp carries a pointer to a CHARRANGE. The range is stored as given,
        // with no clamping to the text length, so a test sees exactly what the helper sent,
        // including an end of -1. Other messages go to the base class.
        bool ProcessSwndMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override {
            if (msg == win::EM_EXGETSEL) {
                *reinterpret_cast<win::CHARRANGE*>(lp) = sel;
                return true;
            }
            if (msg == win::EM_EXSETSEL) {
                sel = *reinterpret_cast<win::CHARRANGE*>(lp);
                return true;
            }
            return SWindow::ProcessSwndMessage(msg, wp, lp, result);
        }
    };

    std::unique_ptr<SApplication> app_;
    // Declared after app_, so default destruction would also take the host down before the
    // application.
    std::unique_ptr<SHostWnd> host_;
};

// Supplies only a row count. The scroll test needs the list's total height, not row contents, so
// getView leaves the item panels empty.
struct Rows : SAdapterBase {
    int count;
    explicit Rows(int n) : count(n) {}
    int getCount() override { return count; }
    void getView(int, SItemPanel*, pugi::xml_node) override {}
};

}  // namespace

TEST_F(ControlHelpers, TextSizeIsTheControlsOwnMeasureAndWrapsInItsClientWidth) {
    SHostWnd* host = Host(R"(<SOUI width="300" height="200"><root>
        <text name="one" pos="0,0,300,20" font="size:20" align="center">Hello world</text>
        <text name="narrow" pos="0,30,60,200" multiLines="1">aaa bbb ccc ddd eee</text></root></SOUI>)");
    SWindow* one = host->FindChildByName(L"one");
    EXPECT_EQ(CalcWindowTextSize(one, L""), (win::SIZE{0, 0}));
    EXPECT_EQ(CalcWindowTextSize(nullptr, L"x"), (win::SIZE{0, 0}));
    win::SIZE s = CalcWindowTextSize(one, L"Hello world");
    EXPECT_EQ(CSize(s.cx, s.cy), one->MeasureText(L"Hello world"));  // the alignment does not shift it
    // The equality above would also hold if both measurements were zero, and this lower bound
    // rules that out.
    EXPECT_GT(s.cx, 40);

    SWindow* narrow = host->FindChildByName(L"narrow");
    // With true the text is measured as a single line, giving the height of one line. With false
    // it breaks at the control's client width.
    win::SIZE wide = CalcWindowTextSizeInClient(narrow, L"aaa bbb ccc ddd eee", true);
    win::SIZE wrapped = CalcWindowTextSizeInClient(narrow, L"aaa bbb ccc ddd eee", false);
    EXPECT_LE(wrapped.cx, 60);
    // More than twice the single-line height means the text wrapped onto at least three lines.
    EXPECT_GT(wrapped.cy, wide.cy * 2);
}

TEST_F(ControlHelpers, CompactPathKeepsTheStartAndTheLastName) {
    // Ten pixels a character makes the expected results readable.
    TextWidth measure = [](const std::wstring& s) { return int(s.size()) * 10; };
    // With the fake measure, a width of 160 allows 16 characters: "C:\da" is 5, the dots 3 and
    // "\img.jpg" 8, exactly 16. At 110 only the dots and the name remain, 3 + 8 = 11. At 100 that
    // no longer fits, so the 7-character name stands alone.
    struct Case {
        const wchar_t* path;
        int width;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a\\b\\file.txt", 160, L"C:\\a\\b\\file.txt"},  // fits
        {L"C:\\data\\photos\\2024\\img.jpg", 160, L"C:\\da...\\img.jpg"},
        {L"C:\\data\\photos\\2024\\img.jpg", 110, L"...\\img.jpg"},
        {L"C:\\data\\photos\\2024\\img.jpg", 100, L"img.jpg"},  // the name alone when it fits
        {L"C:\\data\\a-very-long-name.jpg", 80, L"a-ver..."},   // else cut at its end
        {L"/home/user/documents/report.pdf", 210, L"/home/u.../report.pdf"},
        {L"/home/user/documents/report.pdf", 150, L"/.../report.pdf"},
        {L"just-a-long-name.txt", 100, L"just-a-..."},
    };
    for (const Case& c : cases) {
        std::wstring got = CompactPath(measure, c.path, c.width);
        EXPECT_EQ(got, c.expected) << WToUtf8(c.path) << " in " << c.width;
        // Checked apart from the expected text, so a wrong table entry that is too wide for its
        // case also fails.
        EXPECT_LE(measure(got), c.width);
    }

    SHostWnd* host = Host(R"(<SOUI width="300" height="40"><root>
        <text name="path" pos="0,0,120,20" padding="5,0,5,0"/></root></SOUI>)");
    SWindow* label = host->FindChildByName(L"path");
    std::wstring fitted =
        CompactPathForWindow(label, L"C:\\Users\\someone\\Documents\\Recovered\\holiday.jpg");
    // Real font widths decide how much of the start survives, so only the dots and the last name
    // are checked.
    EXPECT_NE(fitted.find(L"...\\holiday.jpg"), std::wstring::npos) << WToUtf8(fitted);
    EXPECT_LE(label->MeasureText(fitted).cx, 110);  // the client width less the padding
}

TEST_F(ControlHelpers, EnsureListItemVisibleScrollsOnlyWhenTheItemIsOutOfView) {
    SHostWnd* host = Host(R"(<SOUI width="200" height="100"><root>
        <listview name="list" pos="0,0,200,100" sbWid="0"><template itemHeight="20" dividerSize="0"/></listview>
        </root></SOUI>)");
    auto* list = static_cast<SListView*>(host->FindChildByName(L"list"));
    Rows rows(100);
    list->SetAdapter(&rows);
    host->UpdateLayout();
    const int visible = list->GetClientRect().Height();
    // Rows are 20 high. With 100 visible, item 10 spans 200 to 220, so showing its bottom edge
    // needs position 120, while putting it at the top needs 200. For item 3 the bottom rule gives
    // 80 - 100 = -20, which ends up as 0.
    struct Case {
        int start, item;
        bool toTop;
        int expected;  // scroll position afterwards
    } cases[] = {
        {0, 2, false, 0},                        // in view: nothing moves
        {0, 10, false, 10 * 20 + 20 - visible},  // below: its bottom at the bottom
        {0, 10, true, 200},                      // below, to the top
        {500, 3, false, 0},                      // above, lands at 0 rather than below it
        {500, 30, true, 600},
    };
    for (const Case& c : cases) {
        // Sets the starting position afresh, so no case depends on where the previous one left the
        // list.
        list->OnScroll(true, SB_THUMBPOSITION, c.start);
        // The result is 1 even when the item was already in view and nothing scrolled. A negative
        // index or a null list gives 0.
        EXPECT_EQ(EnsureListItemVisible(list, c.item, true, c.toTop), 1);
        EXPECT_EQ(list->GetScrollPos(true), c.expected) << "item " << c.item << " from " << c.start;
    }
    EXPECT_EQ(EnsureListItemVisible(list, -1, true, false), 0);
    EXPECT_EQ(EnsureListItemVisible(static_cast<SListView*>(nullptr), 1, true, false), 0);
    // The adapter is a local that dies when the test body ends, while the list lives on until
    // TearDown, so the list has to let go of it first.
    list->SetAdapter(nullptr);
}

TEST_F(ControlHelpers, ComboChoiceDropTargetsOfASubtreeAndEditSelection) {
    // The helper accepts this plain struct, so it relies on these three methods and not on a real
    // combo box class.
    struct Combo {
        std::vector<SStringW> items{L"English", L"中文", L"English"};
        int sel = -1;
        int GetCount() const { return int(items.size()); }
        SStringW GetLBText(int i) const { return items[i]; }
        void SetCurSel(int i) { sel = i; }
    } combo;
    EXPECT_EQ(SelectComboItemByText(&combo, L"English"), 1);
    EXPECT_EQ(combo.sel, 0);  // the first of equal texts
    // Matching the start of an item while ignoring case is not enough: the call returns 0 and the
    // earlier choice stays.
    EXPECT_EQ(SelectComboItemByText(&combo, L"englis"), 0);
    EXPECT_EQ(combo.sel, 0);

    SHostWnd* host = Host(R"(<SOUI width="200" height="100"><root>
        <window name="top" pos="0,0,100,100"><window name="c1" pos="0,0,50,50"><window name="g"/></window>
        <window name="c2" pos="50,0,100,50"/></window>
        <fakeedit name="edit" pos="100,0,200,30" focusable="1"/></root></SOUI>)");
    struct Order : win::IDropTarget {
        win::DWORD DragEnter(const QMimeData*, win::DWORD, win::POINT, win::DWORD) override { return 0; }
        win::DWORD DragOver(win::DWORD, win::POINT, win::DWORD) override { return 0; }
        void DragLeave() override {}
        win::DWORD Drop(const QMimeData*, win::DWORD, win::POINT, win::DWORD) override { return 0; }
    };
    auto target = std::make_shared<Order>();
    // The four are top, c1, c2 and the nested g, all sharing one target object. The edit lies
    // outside the subtree and is not counted.
    EXPECT_EQ(RegisterDropTargetTree(host->FindChildByName(L"top"), target), 4);
    EXPECT_EQ(host->GetDropTargetDispatcher()->GetCount(), 4u);
    EXPECT_EQ(RegisterDropTargetTree(host->FindChildByName(L"top"), target), 0);  // each has one already

    auto* edit = static_cast<FakeEdit*>(host->FindChildByName(L"edit"));
    edit->sel = win::CHARRANGE{2, 4};
    SetEditTextKeepSel(edit, L"new text");  // not focused: the text changes, the selection is not written
    EXPECT_EQ(edit->GetWindowText(true), L"new text");
    // An empty range is a caret. It comes back as 7 even though "abc" has three characters,
    // because the fake does not clamp.
    edit->sel = win::CHARRANGE{7, 7};
    // Focus is what makes the next two calls write the selection.
    edit->SetFocus();
    SetEditTextKeepSel(edit, L"abc");
    EXPECT_EQ(edit->sel.cpMin, 7);
    EXPECT_EQ(edit->sel.cpMax, 7);
    // A caret at the very start is the special case: it turns into 0 to -1, the rich-edit form for
    // selecting everything, instead of being restored as 0 to 0.
    edit->sel = win::CHARRANGE{0, 0};
    SetEditTextKeepSel(edit, L"abcdef");
    EXPECT_EQ(edit->sel.cpMin, 0);
    EXPECT_EQ(edit->sel.cpMax, -1);  // the whole new text
}

TEST(WindowText, TimedReadGivesUpOnAHungUiThread) {
    win::HWND h =
        win::CreateWindowExW(0, L"C", L"a window title", win::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    EXPECT_EQ(GetWindowTextTimeout(h, 100), L"a window title");  // on the UI thread itself
    EXPECT_EQ(GetWindowTextTimeout(nullptr, 100), L"");
    // The non-empty start value shows that the empty result below was really assigned by the
    // worker.
    std::wstring fromWorker = L"unset";
    auto started = std::chrono::steady_clock::now();
    // Joining at once blocks the UI thread, so it cannot answer the worker, which has to give up
    // after its 100 ms.
    std::thread([&] { fromWorker = GetWindowTextTimeout(h, 100); }).join();  // the UI thread does not pump
    EXPECT_EQ(fromWorker, L"");
    // The bound is far above 100 ms so that a slow machine passes, yet a wait that overruns its
    // timeout by seconds fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Lets the UI thread handle whatever the abandoned request may have left waiting before the
    // next read starts.
    PumpFor(std::chrono::milliseconds(20));
    // The UI thread polls this flag while pumping. A plain join here would block it again and
    // repeat the hung case.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fromWorker = GetWindowTextTimeout(h, 5000);
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(fromWorker, L"a window title");
    win::DestroyWindow(h);
}

namespace {

// Logs and optionally consumes WM_USER + 1 alone, letting other messages through. The log belongs
// to the test and must outlive the filter.
struct Filter : win::IMessageFilter {
    std::vector<std::string>* log;
    std::string name;
    bool consume;
    Filter(std::vector<std::string>* l, std::string n, bool c) : log(l), name(std::move(n)), consume(c) {}
    win::BOOL PreTranslateMessage(win::MSG* m) override {
        if (m->message == win::WM_USER + 1) log->push_back(name);
        return consume && m->message == win::WM_USER + 1;
    }
};
struct Idle : HOOKSPACE::CIdleHandler {
    int calls = 0;
    win::BOOL OnIdle() override { return ++calls, win::FALSE; }
};

}  // namespace

TEST(HookMessageLoop, FiltersFromTheLastIdleHandlersAndQuit) {
    std::vector<std::string> log;
    int dispatched = 0;
    win::HWND h = win::CreateWindowExW(0, L"C", L"", win::WS_POPUP, 0, 0, 10, 10, win::HWND_MESSAGE,
                                       [&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM) -> win::LRESULT {
                                           // Adds one for messages from WM_USER up, so system
                                           // messages such as those sent at creation do not
                                           // disturb the count.
                                           dispatched += m >= win::WM_USER;
                                           return 0;
                                       });
    HOOKSPACE::CMessageLoop loop;
    Filter first(&log, "first", true), second(&log, "second", false);
    Idle idle;
    loop.AddMessageFilter(&first);
    loop.AddMessageFilter(&second);
    loop.AddIdleHandler(&idle);
    EXPECT_FALSE(loop.RemoveIdleHandler(nullptr));

    // Quit before Run counts for nothing.
    loop.Quit();
    EXPECT_FALSE(loop.IsRunning());
    win::PostMessageW(h, win::WM_USER + 1, 0, 0);  // consumed by "first" after "second" saw it
    win::PostMessageW(h, win::WM_USER + 2, 0, 0);  // dispatched
    // Quit is delivered after the messages already posted, so both are handled before Run returns
    // 5, the exit code given here.
    win::PostQuitMessage(5);
    EXPECT_EQ(loop.Run(), 5);
    // The order proves that the filter added last runs first. Had "first" run first, it would have
    // consumed the message and "second" would be missing from the log.
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(idle.calls, 0);  // messages were waiting all along
    EXPECT_FALSE(loop.IsRunning());

    // Quit from another thread ends a loop that waits with nothing to do.
    std::thread quitter([&] {
        while (!loop.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A Quit issued before Run is lost, hence the wait for IsRunning above. The extra 50 ms
        // gives the loop time to run its idle handler and settle into waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.Quit();
    });
    // The same loop object can run again after quitting, and an end through Quit returns 0.
    EXPECT_EQ(loop.Run(), 0);
    quitter.join();
    EXPECT_GE(idle.calls, 1);
    EXPECT_TRUE(loop.RemoveMessageFilter(&first));
    EXPECT_FALSE(loop.RemoveMessageFilter(&first));
    // The window procedure refers to a local counter, so the window must be gone before the test
    // returns.
    win::DestroyWindow(h);
}
