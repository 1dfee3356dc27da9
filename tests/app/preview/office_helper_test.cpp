// The Office preview program as the preview drives it, against a stand-in program that answers, ends,
// fails or hangs on request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/preview/OfficePreviewHelper.h"
#include "app/preview/PreviewRenderTask.h"
#include "app/preview/PreviewTypes.h"
#include "app/preview/UiEnginePreviewRenderer.h"
#include "officepreview/OfficePreviewProtocol.h"

namespace {

using namespace std::chrono_literals;

// Drives the helper, the render task and the probe against the program at FAKE_HELPER, which picks
// its behaviour by the request code. The values here must therefore stay equal to the codes that
// program compares with. Picture builds the reply expected for a document's first byte, so an
// answer that belongs to another request shows in its last byte. Process ids tell whether a
// program was kept, replaced or ended.
enum FakeCode : int32_t { kAnswer = 0, kHang = 1, kAnswerAndEnd = 2, kFail = 3 };

std::vector<uint8_t> Picture(uint8_t first) {
    return {'p', 'i', 'c', first};
}

TEST(OfficeHelper, KeepsOneProgramBetweenRequestsAndReplacesOneThatEnded) {
    OfficePreviewHelper helper(FAKE_HELPER);
    std::vector<uint8_t> out;
    ASSERT_TRUE(helper.Convert(kAnswer, {'a'}, out));
    EXPECT_EQ(out, Picture('a'));
    const int first = helper.RunningPid();
    ASSERT_GT(first, 0);

    ASSERT_TRUE(helper.Convert(kAnswerAndEnd, {'b'}, out));
    EXPECT_EQ(out, Picture('b'));
    // The program ended after answering 'b', so this request succeeds only if the helper notices
    // and starts another; the changed process id confirms it.
    ASSERT_TRUE(helper.Convert(kAnswer, {'c'}, out));
    EXPECT_EQ(out, Picture('c'));
    EXPECT_NE(helper.RunningPid(), first);
}

// A preview dialog closed and opened again draws its documents through the program (and the
// LibreOffice) the one before started; it ends when the program lets it go.
TEST(OfficeHelper, DialogsOneAfterAnotherShareOneProgramUntilItIsLetGo) {
    const PreviewRenderRequest document{1, previewtype::kDoc, 1, L"a.doc",
                                        std::make_shared<std::vector<uint8_t>>(1, 'a')};
    int first = -1;
    for (int dialog = 0; dialog < 2; ++dialog) {
        // The task is destroyed at the end of each turn. An equal process id in the second turn
        // thus shows that the program belongs to the kept renderer, not to the task.
        PreviewRenderTask task(FAKE_HELPER);
        ASSERT_TRUE(task.Start(document, nullptr));
        task.Wait();
        const int pid = KeptOutsideRenderer(FAKE_HELPER)->OfficeProgramPid();
        ASSERT_GT(pid, 0);
        if (dialog == 0) first = pid;
        EXPECT_EQ(pid, first);
    }
    EndKeptOfficePrograms();
    EXPECT_NE(kill(first, 0), 0);  // ended and reaped
    EXPECT_EQ(KeptOutsideRenderer(FAKE_HELPER)->OfficeProgramPid(), -1);
    // Letting go again with no program running must do no harm.
    EndKeptOfficePrograms();
}

TEST(OfficeHelper, AProgramThatStopsAnsweringIsEndedAndTheNextRequestStartsAnother) {
    OfficePreviewHelper helper(FAKE_HELPER, 500ms);
    std::vector<uint8_t> out;
    ASSERT_TRUE(helper.Convert(kAnswer, {'a'}, out));
    const int hung = helper.RunningPid();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(helper.Convert(kHang, {'b'}, out));
    // The hung program sleeps for 60 seconds, so returning within 10 shows that the helper's own
    // 500 ms limit ended the wait. The margin leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The first request left a picture in out, so a failed request has to clear it.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(helper.RunningPid(), -1);
    EXPECT_NE(kill(hung, 0), 0);  // gone, not left running

    ASSERT_TRUE(helper.Convert(kAnswer, {'c'}, out));
    EXPECT_EQ(out, Picture('c'));
}

TEST(OfficeHelper, FailureRepliesMissingProgramsAndOversizedDocumentsFail) {
    std::vector<uint8_t> out;
    OfficePreviewHelper helper(FAKE_HELPER);
    EXPECT_FALSE(helper.Convert(kFail, {'a'}, out));
    // This code would get an answer, so the refusals here come from the document alone: first an
    // empty one, then one a single byte over the limit.
    EXPECT_FALSE(helper.Convert(kAnswer, {}, out));
    EXPECT_FALSE(helper.Convert(kAnswer, std::vector<uint8_t>(officepreview::kMaxDocumentBytes + 1), out));
    EXPECT_TRUE(out.empty());

    OfficePreviewHelper missing("");
    EXPECT_FALSE(missing.Convert(kAnswer, {'a'}, out));
    OfficePreviewHelper absent("/nonexistent/OfficePreView");
    EXPECT_FALSE(absent.Convert(kAnswer, {'a'}, out));
}

TEST(OfficeHelper, HelpersOnSeveralThreadsEachGetTheirOwnPipe) {
    // Programs started at the same moment from several threads: each needs a pipe name of its own.
    std::vector<std::thread> threads;
    std::atomic<int> converted{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The threads send the bytes 0x61 to 0x68, one each. Two helpers sharing a pipe would
            // show up as a failed request or a picture ending in another thread's byte.
            OfficePreviewHelper helper(FAKE_HELPER);
            std::vector<uint8_t> out;
            if (helper.Convert(kAnswer, {uint8_t(0x61 + t)}, out) && out == Picture(uint8_t(0x61 + t)))
                ++converted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(converted, 8);
}

TEST(OfficeHelperProbe, TellsUsableUnusableAndMissingOnceEach) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("office-probe-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path unusable = folder / "OfficePreView";
    // The link gives the same program a second path. FAKE_HELPER itself is found usable below and
    // the link unusable, which works only because results are remembered by path.
    fs::create_symlink(FAKE_HELPER, unusable);

    EXPECT_EQ(ProbeOfficeHelper(FAKE_HELPER), kOfficeHelperUsable);
    EXPECT_EQ(ProbeOfficeHelper(""), kOfficeHelperNotStarted);
    EXPECT_EQ(ProbeOfficeHelper((folder / "none").string()), kOfficeHelperNotStarted);
    setenv("FAKE_HELPER_EXIT", std::to_string(officepreview::kUnusableExitCode).c_str(), 1);
    EXPECT_EQ(ProbeOfficeHelper(unusable.string()), kOfficeHelperUnusable);
    // A fresh start would now end with 0 and count as usable, so the same answer as before can
    // only be the remembered one.
    unsetenv("FAKE_HELPER_EXIT");
    EXPECT_EQ(ProbeOfficeHelper(unusable.string()), kOfficeHelperUnusable);  // probed once
    fs::remove_all(folder);
}

}  // namespace
