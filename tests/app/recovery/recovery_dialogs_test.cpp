// The recovery's dialogs offscreen, in Chinese and English: the progress dialog following a run to its
// end, Esc cancelling it, a run without items, and the results (success tip, failure lists, files filled
// with zeros, stopped runs, the folder button); the texts of both whole in every language. Pictures of
// each are kept for looking at.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "RecoveryDialogFixture.h"
#include "app/recovery/RecoveredFileWriter.h"
#include "app/recovery/RecoveryController.h"
#include "app/recovery/RecoveryProgressDlg.h"
#include "app/recovery/RecoverySnapshot.h"
#include "app/recovery/RecoveryTask.h"
#include "app/ui/dialogs/DlgTipError.h"
#include "names/TranslateText.h"
#include "soui/controls/SItemPanel.h"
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
        SStringW status, file, percent, counts, path;
        int bar = -1;
        WhenShown(controller.ProgressDialog(), [&](SDlgBase* d) {
            WhenReady([&, d] { return planner.waiting && TextOf(d, L"txt_file_name") == L"IMG_1001.jpg"; },
                      [&, d] {
                          status = TextOf(d, L"txt_status");
                          file = TextOf(d, L"txt_file_name");
                          percent = TextOf(d, L"txt_progress");
                          counts = TextOf(d, L"txt_counts");
                          path = TextOf(d, L"txt_path");
                          bar = dynamic_cast<SProgress*>(d->FindChildByName(L"wnd_progress"))->GetValue();
                          Save(d, std::string("recovery_progress_") + code);
                          planner.go = true;
                      });
        });
        EXPECT_TRUE(controller.RunModal(&planner));
        if (std::string(code) == "zh") {
            EXPECT_EQ(status, L"正在恢复");
            EXPECT_EQ(percent, L"已完成33%") << "a run that does not know its size goes by its files";
            EXPECT_EQ(counts, L"成功0个，失败1个（共3个）");
            EXPECT_EQ(path, L"恢复路径：/media/backup/Delvora Data Recovery");
        } else {
            EXPECT_EQ(percent.find(L"33%"), 0u) << percent.c_str();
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

// A run of many small files: the window takes its progress at its own pace, a few times a second, not
// once per file, and shows the newest snapshot; the final one ends it.
TEST_F(RecoveryDialogs, TheProgressOfManyFilesIsShownAtTheWindowsPace) {
    constexpr int kFiles = 500;
    SRecoveryProgressDlg dialog;
    RecoverySnapshot initial;
    initial.title = L"run";
    std::thread worker;
    std::atomic<bool> posted{false};
    int taken = 0;  // snapshots the window had taken by the time the next one came
    SStringW shownLast;
    const int code = dialog.DoModalWithSnapshot(owner_, initial, [&] {
        const win::HWND hwnd = dialog.GetHwnd();
        // As the runner posts: a snapshot per file, the window told when it had taken the one before.
        worker = std::thread([&, hwnd] {
            for (int i = 0; i < kFiles; ++i) {
                RecoverySnapshot s;
                s.currentName = L"file" + std::to_wstring(i);
                if (dialog.ProgressMailbox().Put(std::move(s))) {
                    ++taken;
                    win::PostMessageW(hwnd, SRecoveryProgressDlg::kProgressMessage, 0, 0);
                }
                std::this_thread::sleep_for(5ms);  // a file's own time, ample for a window to take each
            }
            posted = true;
        });
        SDlgBase* d = &dialog;
        const std::wstring last = L"file" + std::to_wstring(kFiles - 1);
        WhenReady([&, d, last] { return posted && TextOf(d, L"txt_file_name") == last.c_str(); },
                  [&, d, hwnd] {
                      shownLast = TextOf(d, L"txt_file_name");
                      RecoverySnapshot final;
                      final.finished = true;
                      final.currentName = L"final";
                      dialog.FinalMailbox().Put(std::move(final));
                      win::PostMessageW(hwnd, SRecoveryProgressDlg::kFinalMessage, 0, 0);
                  });
    });
    if (worker.joinable()) worker.join();
    EXPECT_EQ(code, kDlgOk);
    EXPECT_EQ(shownLast, L"file499");
    EXPECT_LT(taken, kFiles / 2) << "the window took " << taken << " of " << kFiles << " snapshots";
}

// The progress of a long run in every language at 100 % and 150 %: the percentage with the bytes copied,
// and the counts of files below the bar, each whole on its line. English and French are pictured.
TEST_F(RecoveryDialogs, TheProgressLinesFitInEveryLanguage) {
    for (const char* code : {"zh", "zhTW", "en", "es", "fr", "it", "ja", "ko", "pt"}) {
        for (int scale : {100, 150}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(scale) + " %");
            TearDown();
            SetUp();
            UseLanguage(code);
            RecoverySnapshot s;
            s.title = L"已选文件";
            s.currentName = L"2024-06-15_1345_8080_partial.mp4";
            s.targetRoot = L"/media/backup/Delvora Data Recovery";
            s.status = TranslateText(L"正在恢复");
            s.percent = 17;
            s.bytesDone = 1234567890;
            s.totalBytes = 7234567890;
            s.succeeded = 16040;
            s.failed = 10345;
            s.itemCount = 92365;
            SRecoveryProgressDlg dialog;
            WhenShown(dialog, [&](SDlgBase* d) {
                d->SetScale(scale);
                d->UpdateLayout();
                for (const wchar_t* name : {L"txt_progress", L"txt_counts"}) {
                    SWindow* line = d->FindChildByName(name);
                    EXPECT_NE(line, nullptr) << SOUI::WToUtf8(name);
                    if (line)
                        EXPECT_GE(line->GetWindowRect().Width(), line->GetDesiredSize(-1, -1).cx)
                            << SOUI::WToUtf8(line->GetWindowText());
                }
                const std::string lang = code;
                if (lang == "en" || lang == "fr")
                    Save(d, "recovery_progress_long_" + lang + "_" + std::to_string(scale));
                d->EndDialog(kDlgClose);
            });
            dialog.DoModalWithSnapshot(owner_, s, [] {});
        }
    }
}

// Esc cancels: the run stops, the dialog ends, and the result shows what was reached and names the items
// left out, the one cut short first. A run without items ends the dialog at once and shows nothing. The
// dialog never waits for the worker: it ends with the run's final snapshot.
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
    std::vector<std::wstring> leftOut;
    for (const RecoveryItemBrief& item : results[0].leftOut) leftOut.push_back(item.name);
    EXPECT_EQ(leftOut, (std::vector<std::wstring>{L"IMG_1001.jpg", L"IMG_1002.jpg"}));
    EXPECT_EQ(results[0].leftOutCount, 2u);

    GatedPlanner empty;
    results.clear();
    EXPECT_FALSE(controller.RunModal(&empty));
    EXPECT_TRUE(results.empty());

    // An item held where no cancel reaches it (a read or a write that the system holds): Esc does not
    // wait for it, the dialog goes on answering (here it lets the item go itself), and the run ends at
    // the end of that item.
    GatedPlanner held;
    held.items = {kOk, kWaitForGo, kOk};
    results.clear();
    WhenShown(controller.ProgressDialog(), [&](SDlgBase* d) {
        WhenReady([&] { return bool(held.waiting); }, [&, d] {
            win::SendMessageW(d->GetHwnd(), win::WM_KEYDOWN, win::VK_ESCAPE, 0);
            WhenReady([] { return true; }, [&] { held.go = true; });
        });
    });
    EXPECT_TRUE(controller.RunModal(&held));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_EQ(results[0].succeeded, 2u);
    EXPECT_EQ(results[0].leftOutCount, 1u);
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

// Each result: the dialog it is, its texts, the rows of its list (each file under its reason, with its
// size; a file kept in part with its own bytes; a failure of the whole run with the system's words on a
// row of their own), whether OK opens the
// folder, and a picture. A stop that left files out is never a success and never an empty box: it says
// that it was stopped, what was recovered, and names what was not; one that came after the last file
// left nothing out.
// A file kept in part as name.partial, with how many of its bytes are its own.
RecoveryFailure KeptInPart(std::wstring reason, std::wstring file, uint64_t bytes, uint64_t own) {
    RecoveryFailure failure(std::move(reason), std::move(file), bytes);
    failure.keptPartial = true;
    failure.ownBytes = own;
    return failure;
}

TEST_F(RecoveryDialogs, ResultsTellSuccessFailuresAndOpenTheFolder) {
    struct Case {
        const char* name;
        uint64_t succeeded, failed, withoutData;
        std::vector<RecoveryFailure> failures;
        std::wstring zhText;               // the banner of a list, the text lines of a tip
        std::vector<std::wstring> zhRows;  // the list
        bool opensFolder;
        bool cancelled = false;
        std::vector<RecoveryItemBrief> leftOut = {};
        uint64_t leftOutCount = 0, bytesLeftOut = 0;
        std::vector<RecoveryFilledFile> filled = {};
    };
    const std::wstring gone = L"无法读取源磁盘上的数据（磁盘已移除或无法读取）", full = L"目标磁盘空间不足";
    const std::wstring noData = L"3个文件没有自己的数据（NTFS的$Extend系统文件），无需写出";
    const std::wstring stopped = L"恢复已停止，以下文件未恢复",
                       pastTheEnd = L"已恢复，源磁盘末尾之后的数据以零填充";
    const std::wstring noSpace = L"/media/backup/Delvora Data Recovery/D (1): No space left on device";
    const uint64_t big = 700ull << 20;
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
        {"whole_run_failed",
         0,
         2,
         0,
         {{full, L"", 0, noSpace}, {full, L"D:\\a.jpg", 2048}, {full, L"D:\\b.jpg", 2048}},
         L"恢复失败，2个文件(共4.00 KB)失败",
         {full, noSpace, L"D:\\a.jpg (2.00 KB)", L"D:\\b.jpg (2.00 KB)"},
         false},
        {"failed_without_texts",
         0,
         4,
         0,
         {},
         L"恢复失败，4个文件(共8.00 KB)失败",
         {L"恢复失败的文件", L"共4个文件失败"},
         false},
        {"kept_in_part",
         1,
         2,
         0,
         {KeptInPart(L"簇链无法追踪到末尾（分配表无法读取），其后的数据取自紧随其后的簇", L"D:\\DCIM\\a.mov",
                     300000, 4096),
          KeptInPart(L"文件的簇已被其他文件占用（已被覆盖）", L"D:\\DCIM\\_b.jpg", 2048, 1024)},
         L"已恢复：1个文件（共2.00 KB），2个文件失败（共4.00 KB）",
         {L"文件的簇已被其他文件占用（已被覆盖）",
          L"D:\\DCIM\\_b.jpg（2.00 KB，已存为 .partial，开头1.00 KB为其自身数据）",
          L"簇链无法追踪到末尾（分配表无法读取），其后的数据取自紧随其后的簇",
          L"D:\\DCIM\\a.mov（292.97 KB，已存为 .partial，开头4.00 KB为其自身数据）"},
         true},
        {"filled",
         2,
         0,
         0,
         {},
         L"已恢复：2个文件（共4.00 KB），其中1个含有以零填充的数据",
         {pastTheEnd, L"视频文件\\MP4\\clip_partial.mp4（512.00 B以零填充）"},
         true,
         false,
         {},
         0,
         0,
         {{pastTheEnd, L"视频文件\\MP4\\clip_partial.mp4", 512}}},
        {"stopped_during_the_only_file",
         0,
         0,
         0,
         {},
         L"恢复已停止：已恢复0个文件（共0.00 B），未恢复1个（共700.00 MB）",
         {stopped, L"big.mov (700.00 MB)"},
         false,
         true,
         {{0, L"big.mov", big}},
         1,
         big},
        {"stopped_after_some",
         6,
         0,
         0,
         {},
         L"恢复已停止：已恢复6个文件（共12.00 KB），未恢复1个（共700.00 MB）",
         {stopped, L"big.mov (700.00 MB)"},
         true,
         true,
         {{0, L"big.mov", big}},
         1,
         big},
        {"stopped_after_the_last_file",
         12,
         0,
         0,
         {},
         L"恢复成功！|已恢复：12个文件（共24.00 KB）",
         {},
         true,
         true},
        {"stopped_with_more_left_out",
         1,
         1,
         0,
         {{gone, L"D:\\a.jpg", 2048}},
         L"恢复已停止：已恢复1个文件（共2.00 KB），未恢复4个（共702.00 MB）",
         {stopped, L"big.mov (700.00 MB)", L"另有2个文件（共2.00 MB）", gone, L"D:\\a.jpg (2.00 KB)"},
         true,
         true,
         {{0, L"big.mov", big}},
         3,
         big + (2 << 20)},
    };
    for (const char* code : {"zh", "en", "fr"}) {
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
            s.filled = c.filled;
            for (RecoveryFilledFile& f : s.filled) f.reason = TranslateText(f.reason);
            s.cancelled = c.cancelled;
            s.leftOut = c.leftOut;
            s.leftOutCount = c.leftOutCount;
            s.bytesLeftOut = c.bytesLeftOut;
            s.finished = true;
            std::vector<std::wstring> opened;
            auto dialog = MakeRecoveryResultDialog(s, [&](const RecoverySnapshot& r) {
                opened.push_back(r.targetRoot);
                return true;
            });
            const bool list = c.failed != 0 || c.leftOutCount != 0 || !c.filled.empty();
            std::wstring text;
            std::vector<std::wstring> rows;
            WhenShown(*dialog, [&](SDlgBase* d) {
                if (list) {
                    text = TextOf(d, L"txt_banner").c_str();
                    auto* view = dynamic_cast<SListView*>(d->FindChildByName(L"wnd_error_container"));
                    auto* adapter = view ? dynamic_cast<CTipErrorAdapter*>(view->GetAdapter()) : nullptr;
                    for (const TipErrorRow& row : adapter ? adapter->GetRows() : std::vector<TipErrorRow>{})
                        rows.push_back(row.text.c_str());
                } else {
                    text = TipLines(d);
                }
                if (std::string(code) != "fr") Save(d, std::string("recovery_result_") + c.name + "_" + code);
                Click(d, L"btn_ok");
            });
            EXPECT_EQ(dialog->DoModal(owner_), 1);
            EXPECT_EQ(dynamic_cast<SDlgTipError*>(dialog.get()) != nullptr, list);
            EXPECT_FALSE(text.empty()) << "never an empty box";
            if (std::string(code) == "zh") {
                EXPECT_EQ(text, c.zhText);
                EXPECT_EQ(rows, c.zhRows);
            }
            EXPECT_EQ(opened.size(), c.opensFolder ? 1u : 0u);
        }
    }
}

// Every reason a file is listed under, and the banners, in every language at 100 % and 150 %: each
// reason stands whole on its row in the user's language, the system's words of a refused folder on the
// row below it, and the banner says all it has to say inside its strip. The French full disk of a
// checked recovery is pictured.
TEST_F(RecoveryDialogs, ReasonsAndBannersShowWholeInEveryLanguage) {
    const std::wstring noSpace = L"/media/backup/Delvora Data Recovery/D (1): No space left on device";
    for (const char* code : {"zh", "zhTW", "en", "es", "fr", "it", "ja", "ko", "pt"}) {
        for (int scale : {100, 150}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(scale) + " %");
            TearDown();
            SetUp();
            UseLanguage(code);
            RecoverySnapshot s;
            s.targetRoot = L"/media/backup/Delvora Data Recovery";
            s.succeeded = 16040;
            s.failed = 92365;
            s.bytesRecovered = 1023ull << 30;
            s.bytesFailed = 7ull << 30;
            s.cancelled = true;
            s.leftOut = {{0, L"2024-06-15_1345_8080_partial.mp4", 85586}};
            s.leftOutCount = 76325;
            s.bytesLeftOut = 1000ull << 30;
            s.failures = {{TargetWriteReason(ENOSPC), L"", 0, noSpace},
                          {TargetWriteReason(ENOSPC), L"D:\\DCIM\\a.jpg", 2048}};
            for (const std::wstring& reason :
                 {SourceUnreadableReason(), PastTheEndReason(), OverwrittenReason(), GuessedTailReason(),
                  ChainCutReason(), TargetWriteReason(EACCES), TargetWriteReason(EIO),
                  TranslateText(L"恢复失败的文件")})
                s.failures.push_back({reason, L"D:\\DCIM\\b.jpg", 2048});
            for (const std::wstring& reason : {FilledPastTheEndReason(), FilledUnreadableReason()})
                s.filled.push_back({reason, L"视频文件\\MP4\\2024-06-15_1345_8080_partial.mp4", 512});
            s.finished = true;
            auto dialog = MakeRecoveryResultDialog(s, [](const RecoverySnapshot&) { return true; });
            WhenShown(*dialog, [&](SDlgBase* d) {
                d->SetScale(scale);
                d->UpdateLayout();
                SWindow* banner = d->FindChildByName(L"txt_banner");
                ASSERT_NE(banner, nullptr);
                const CRect strip = banner->GetWindowRect();
                const CSize wants = banner->GetDesiredSize(strip.Width(), -1);
                EXPECT_GE(strip.Height(), wants.cy) << SOUI::WToUtf8(banner->GetWindowText());
                EXPECT_GE(strip.Width(), std::min<int>(wants.cx, strip.Width()));
                auto* view = dynamic_cast<SListView*>(d->FindChildByName(L"wnd_error_container"));
                auto* adapter = dynamic_cast<CTipErrorAdapter*>(view->GetAdapter());
                const std::vector<TipErrorRow> rows = adapter->GetRows();
                for (int i = 0; i < int(rows.size()); ++i) {
                    if (rows[i].kind != TipErrorRow::kReason) continue;
                    view->EnsureVisible(i);
                    d->UpdateLayout();
                    SItemPanel* panel = view->GetItemPanel(i);
                    ASSERT_NE(panel, nullptr) << i;
                    SWindow* shown = panel->FindChildByName(L"txt_error_type");
                    ASSERT_NE(shown, nullptr);
                    EXPECT_EQ(shown->GetWindowText(), rows[i].text) << "cut: " << SOUI::WToUtf8(rows[i].text);
                    EXPECT_EQ(rows[i].text.find(L"No space"), SStringW::npos) << SOUI::WToUtf8(rows[i].text);
                }
                if (std::string(code) == "fr") {
                    // The full disk's reason heads its rows, the system's words follow on their own.
                    size_t at = 0;
                    while (at < rows.size() && rows[at].text != TargetWriteReason(ENOSPC)) ++at;
                    ASSERT_LT(at + 1, rows.size());
                    EXPECT_EQ(rows[at].text, L"Le disque de destination est plein");
                    EXPECT_EQ(rows[at + 1].text, noSpace);
                    view->EnsureVisible(int(at));
                    d->UpdateLayout();
                    Save(d, "recovery_result_reasons_fr_" + std::to_string(scale));
                }
                Click(d, L"btn_ok");
            });
            dialog->DoModal(owner_);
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
