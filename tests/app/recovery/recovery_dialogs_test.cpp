// The recovery's dialogs offscreen, in Chinese and English: the progress dialog following a run to its
// end, Esc cancelling it, a run without items, and the results (success tip, failure lists, the folder
// button). Pictures of each are kept for looking at.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <atomic>
#include <future>

#include "RecoveryDialogFixture.h"
#include "app/recovery/RecoveryController.h"
#include "app/recovery/RecoveryProgressDlg.h"
#include "app/recovery/RecoverySnapshot.h"
#include "app/recovery/RecoveryTask.h"
#include "app/ui/dialogs/DlgTipError.h"
#include "names/TranslateText.h"
#include "soui/controls/SListView.h"
#include "soui/controls/SRangeControls.h"

using namespace SOUI;
using namespace std::chrono_literals;

namespace {

// Items that succeed, fail with a text, or wait for the test's go (or for a cancel).
enum Action { kOk, kFailWithText, kWaitForGo, kWaitForCancel };

class GatedPlanner : public IRecoveryTaskPlanner {
public:
    std::vector<Action> items;
    std::atomic<bool> waiting{false}, go{false};

    void GetTaskInfo(RecoveryTaskInfo& out) override {
        out.title = L"照片";
        out.targetRoot = L"/media/backup/Delvora Data Recovery";
        out.itemCount = items.size();
    }
    bool GetItemBrief(uint64_t index, RecoveryItemBrief& out) override {
        out.name = L"IMG_" + std::to_wstring(1000 + index) + L".jpg";
        return index < items.size();
    }
    bool RecoverItem(uint64_t index, const RecoveryItemBrief&, IRecoveryTaskContext* context) override {
        context->AddRecoveredBytes(2048);
        if (items[index] == kFailWithText)
            context->AddFailure(
                {L"目标磁盘空间不足", L"D:\\DCIM\\IMG_" + std::to_wstring(1000 + index), 2048});
        waiting = items[index] == kWaitForGo || items[index] == kWaitForCancel;
        while ((items[index] == kWaitForGo && !go) ||
               (items[index] == kWaitForCancel && !context->IsCancelled()))
            std::this_thread::sleep_for(1ms);
        return items[index] == kOk || items[index] == kWaitForGo;
    }
};

// The dialog shows the first item before the run starts, then each snapshot: status, current file,
// percentage and counts, bar and folder; the final snapshot ends it and the result follows once.
TEST_F(RecoveryDialogs, ProgressFollowsTheRunToItsResult) {
    for (const char* code : {"zh", "en"}) {
        SCOPED_TRACE(code);
        UseLanguage(code);
        GatedPlanner planner;
        planner.items = {kFailWithText, kWaitForGo, kOk};
        int reported = 0;
        std::vector<RecoverySnapshot> results;
        RecoveryController controller(
            owner_, [&] { ++reported; }, [&](const RecoverySnapshot& s) { results.push_back(s); });
        SStringW status, file, counts, path;
        int bar = -1;
        WhenShown(controller.ProgressDialog(), [&](SDlgBase* d) {
            WhenReady([&, d] { return planner.waiting && TextOf(d, L"txt_file_name") == L"IMG_1001.jpg"; },
                      [&, d] {
                          status = TextOf(d, L"txt_status");
                          file = TextOf(d, L"txt_file_name");
                          counts = TextOf(d, L"txt_progress");
                          path = TextOf(d, L"txt_path");
                          bar = dynamic_cast<SProgress*>(d->FindChildByName(L"wnd_progress"))->GetValue();
                          Save(d, std::string("recovery_progress_") + code);
                          planner.go = true;
                      });
        });
        EXPECT_TRUE(controller.RunModal(&planner));
        if (std::string(code) == "zh") {
            EXPECT_EQ(status, L"正在恢复");
            EXPECT_EQ(counts, L"已完成33%，成功0个，失败1个（共3个）");
            EXPECT_EQ(path, L"恢复路径：/media/backup/Delvora Data Recovery");
        } else {
            EXPECT_EQ(counts.find(L"33%"), 0u) << counts.c_str();
        }
        EXPECT_EQ(file, L"IMG_1001.jpg");
        EXPECT_EQ(bar, 33);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].succeeded, 2u);
        EXPECT_EQ(results[0].failures,
                  (std::vector<RecoveryFailure>{{L"目标磁盘空间不足", L"D:\\DCIM\\IMG_1000", 2048}}));
        EXPECT_EQ(reported, 1);
    }
}

// Esc cancels: the run stops, the dialog ends, and the result shows what was reached. A run without
// items ends the dialog at once and shows nothing.
TEST_F(RecoveryDialogs, EscCancelsAndAnEmptyRunShowsNothing) {
    GatedPlanner planner;
    planner.items = {kOk, kWaitForCancel, kOk};
    std::vector<RecoverySnapshot> results;
    RecoveryController controller(owner_, {}, [&](const RecoverySnapshot& s) { results.push_back(s); });
    WhenShown(controller.ProgressDialog(), [&](SDlgBase* d) {
        WhenReady([&] { return bool(planner.waiting); },
                  [d] { win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0); });
    });
    EXPECT_TRUE(controller.RunModal(&planner));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_EQ(results[0].succeeded, 1u);
    EXPECT_EQ(results[0].failed, 0u);

    GatedPlanner empty;
    results.clear();
    EXPECT_FALSE(controller.RunModal(&empty));
    EXPECT_TRUE(results.empty());
}

// A tip's text lines, joined by "|" (its empty placeholder line left out).
std::wstring TipLines(SDlgBase* d) {
    std::wstring lines;
    SWindow* tip = d->FindChildByName(L"wnd_tip");
    for (int i = 0; tip && i < tip->GetChildrenCount(); ++i) {
        std::wstring text = tip->GetChild(i)->GetWindowText().c_str();
        if (text.find_first_not_of(L' ') == std::wstring::npos) continue;
        lines += (lines.empty() ? L"" : L"|") + text;
    }
    return lines;
}

// Each result: the dialog it is, its texts, the rows of its failure list (each file under its reason,
// with its size), whether OK opens the folder, and a picture.
TEST_F(RecoveryDialogs, ResultsTellSuccessFailuresAndOpenTheFolder) {
    struct Case {
        const char* name;
        uint64_t succeeded, failed, withoutData;
        std::vector<RecoveryFailure> failures;
        std::wstring zhText;               // the banner of a failure list, the text lines of a tip
        std::vector<std::wstring> zhRows;  // the failure list
        bool opensFolder;
    };
    const std::wstring gone = L"无法读取源磁盘上的数据（磁盘已移除或无法读取）", full = L"目标磁盘空间不足";
    const std::wstring noData = L"3个文件没有自己的数据（NTFS的$Extend系统文件），无需写出";
    const std::vector<Case> cases = {
        {"success", 12, 0, 0, {}, L"恢复成功！|已恢复：12个文件（共24.00 KB）", {}, true},
        {"success_without_data",
         12,
         0,
         3,
         {},
         L"恢复成功！|已恢复：12个文件（共24.00 KB）|" + noData,
         {},
         true},
        {"some_failed",
         3,
         2,
         3,
         {{gone, L"D:\\a.jpg", 1536}, {full, L"D:\\big.mov", 2560}, {gone, L"D:\\b.jpg", 0}},
         L"已恢复：3个文件（共6.00 KB），2个文件失败（共4.00 KB）",
         {noData, gone, L"D:\\a.jpg (1.50 KB)", L"D:\\b.jpg (0.00 B)", full, L"D:\\big.mov (2.50 KB)"},
         true},
        {"all_failed",
         0,
         2,
         0,
         {{gone, L"D:\\a.jpg", 2048}, {gone, L"D:\\b.jpg", 2048}},
         L"恢复失败，2个文件(共4.00 KB)失败",
         {gone, L"D:\\a.jpg (2.00 KB)", L"D:\\b.jpg (2.00 KB)"},
         false},
        {"failed_without_texts",
         0,
         4,
         0,
         {},
         L"恢复失败，4个文件(共8.00 KB)失败",
         {L"恢复失败的文件", L"共4个文件失败"},
         false},
        {"cancelled_at_once", 0, 0, 0, {}, L"", {}, false},
    };
    for (const char* code : {"zh", "en"}) {
        UseLanguage(code);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.name);
            RecoverySnapshot s;
            s.targetRoot = L"/media/backup/Delvora Data Recovery";
            s.succeeded = c.succeeded;
            s.failed = c.failed;
            s.withoutData = c.withoutData;
            s.bytesRecovered = c.succeeded * 2048;
            s.bytesFailed = c.failed * 2048;
            s.failures = c.failures;
            for (RecoveryFailure& f : s.failures)
                f.reason = TranslateText(f.reason);  // as the planners give them
            s.finished = true;
            std::vector<std::wstring> opened;
            auto dialog = MakeRecoveryResultDialog(s, [&](const RecoverySnapshot& r) {
                opened.push_back(r.targetRoot);
                return true;
            });
            std::wstring text;
            std::vector<std::wstring> rows;
            WhenShown(*dialog, [&](SDlgBase* d) {
                if (c.failed) {
                    text = TextOf(d, L"txt_banner").c_str();
                    auto* list = dynamic_cast<SListView*>(d->FindChildByName(L"wnd_error_container"));
                    auto* adapter = list ? dynamic_cast<CTipErrorAdapter*>(list->GetAdapter()) : nullptr;
                    for (const TipErrorRow& row : adapter ? adapter->GetRows() : std::vector<TipErrorRow>{})
                        rows.push_back(row.text.c_str());
                } else {
                    text = TipLines(d);
                }
                Save(d, std::string("recovery_result_") + c.name + "_" + code);
                Click(d, L"btn_ok");
            });
            EXPECT_EQ(dialog->DoModal(owner_), 1);
            if (std::string(code) == "zh") {
                EXPECT_EQ(text, c.zhText);
                EXPECT_EQ(rows, c.zhRows);
            }
            EXPECT_EQ(opened.size(), c.opensFolder ? 1u : 0u);
        }
    }
}

// The result box's buttons, "Contact customer service" and "Open output folder", keep their whole text in
// every language at 100 % and 150 %: a button the row has no room for would be cut short.
TEST_F(RecoveryDialogs, TheResultsButtonsFitInEveryLanguage) {
    for (const char* code : {"zh", "zhTW", "en", "es", "fr", "it", "ja", "ko", "pt"}) {
        for (int scale : {100, 150}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(scale) + " %");
            TearDown();
            SetUp();
            UseLanguage(code);
            RecoverySnapshot s;
            s.targetRoot = L"/media/backup/Delvora Data Recovery";
            s.succeeded = 3;
            s.failed = 1;
            s.bytesRecovered = 6144;
            s.bytesFailed = 2048;
            s.failures = {{TranslateText(L"目标磁盘空间不足"), L"D:\\big.mov", 2048}};
            s.finished = true;
            auto dialog = MakeRecoveryResultDialog(s, [](const RecoverySnapshot&) { return true; });
            WhenShown(*dialog, [&](SDlgBase* d) {
                d->SetScale(scale);
                d->UpdateLayout();
                for (const wchar_t* name : {L"btn_customer", L"btn_ok"}) {
                    SWindow* button = d->FindChildByName(name);
                    ASSERT_NE(button, nullptr);
                    EXPECT_GE(button->GetWindowRect().Width(), button->GetDesiredSize(-1, -1).cx)
                        << SOUI::WToUtf8(button->GetWindowText());
                }
                if (std::string(code) == "fr") Save(d, "recovery_result_buttons_fr_" + std::to_string(scale));
                Click(d, L"btn_ok");
            });
            dialog->DoModal(owner_);
        }
    }
}

}  // namespace
