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
            context->AddFailure(L"D:\\DCIM\\IMG_" + std::to_wstring(1000 + index));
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
        EXPECT_EQ(results[0].failures, std::vector<std::wstring>{L"D:\\DCIM\\IMG_1000"});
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

// Each result: the dialog it is, its texts, whether OK opens the folder, and a picture.
TEST_F(RecoveryDialogs, ResultsTellSuccessFailuresAndOpenTheFolder) {
    struct Case {
        const char* name;
        uint64_t succeeded, failed;
        std::vector<std::wstring> failures;
        const wchar_t* zhText;  // the banner of a failure list, the OK caption of a tip
        bool opensFolder;
    };
    const std::vector<Case> cases = {
        {"success", 12, 0, {}, L"查看恢复文件", true},
        {"some_failed",
         3,
         2,
         {L"D:\\a.jpg", L"D:\\b.jpg"},
         L"已恢复：3个文件（共6.00 KB），2个文件失败（共4.00 KB）",
         true},
        {"all_failed", 0, 2, {L"D:\\a.jpg", L"D:\\b.jpg"}, L"恢复失败，2个文件(共4.00 KB)失败", false},
        {"failed_without_texts", 0, 4, {}, L"恢复失败，4个文件(共8.00 KB)失败", false},
        {"cancelled_at_once", 0, 0, {}, L"确定", false},
    };
    for (const char* code : {"zh", "en"}) {
        UseLanguage(code);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(code) + " " + c.name);
            RecoverySnapshot s;
            s.targetRoot = L"/media/backup/Delvora Data Recovery";
            s.succeeded = c.succeeded;
            s.failed = c.failed;
            s.bytesRecovered = c.succeeded * 2048;
            s.bytesFailed = c.failed * 2048;
            s.failures = c.failures;
            s.finished = true;
            std::vector<std::wstring> opened;
            auto dialog = MakeRecoveryResultDialog(s, [&](const RecoverySnapshot& r) {
                opened.push_back(r.targetRoot);
                return true;
            });
            SStringW text;
            WhenShown(*dialog, [&](SDlgBase* d) {
                text = TextOf(d, c.failed ? L"txt_banner" : L"btn_ok");
                Save(d, std::string("recovery_result_") + c.name + "_" + code);
                Click(d, L"btn_ok");
            });
            EXPECT_EQ(dialog->DoModal(owner_), 1);
            if (std::string(code) == "zh") {
                EXPECT_EQ(text, c.zhText);
            }
            EXPECT_EQ(opened.size(), c.opensFolder ? 1u : 0u);
        }
    }
}

}  // namespace
