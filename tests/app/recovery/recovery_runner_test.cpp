// The task runner over scripted planners: the snapshots of a run, its counts, percentage and failure
// texts, a failing or throwing planner, and a stop in the middle of an item with what it left out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "RecoveryRun.h"
#include "app/recovery/RecoveredFileWriter.h"
#include "storage/WatchedRun.h"

namespace {

using namespace std::chrono_literals;

// Each item does what its action says.
enum Action { kOk, kOkThreeUnits, kWithoutData, kFail, kFailWithText, kThrow, kWaitForCancel, kTargetHangs };

// What a target that does not answer is asked: a read of a pipe that waits until the test writes to it.
const storage::SourceKey kHungTarget{0xbeef, 0};

class ScriptedPlanner : public IRecoveryTaskPlanner {
public:
    std::vector<Action> items;
    enum PrepareWay { kPrepared, kNotPrepared, kPrepareThrows } prepare = kPrepared;
    std::atomic<int> finished{0};
    std::atomic<bool> waiting{false};
    int hungPipe[2] = {-1, -1};

    uint64_t totalBytes = 0;

    void GetTaskInfo(RecoveryTaskInfo& out) override {
        out.title = L"run";
        out.targetRoot = L"/t";
        out.itemCount = items.size();
        out.totalBytes = totalBytes;
    }
    bool Prepare(IRecoveryTaskContext* context) override {
        if (prepare == kPrepareThrows) throw std::runtime_error("prepare");
        if (prepare == kNotPrepared) context->AddFailure({L"target full", L"", 0});
        return prepare == kPrepared;
    }
    bool GetItemBrief(uint64_t index, RecoveryItemBrief& out) override {
        if (index >= items.size()) return false;
        out.key = index;
        out.name = L"item" + std::to_wstring(index);
        out.size = 100 + index;
        return true;
    }
    bool RecoverItem(uint64_t index, const RecoveryItemBrief&, IRecoveryTaskContext* context) override {
        context->AddRecoveredBytes(10);
        switch (items[index]) {
            case kOk:
                return true;
            case kOkThreeUnits:
                context->AddFilesDone(3);
                return true;
            case kWithoutData:
                context->AddWithoutData();
                return true;
            case kFail:
                return false;
            case kFailWithText:
                context->AddFailure({L"why", L"X:\\file" + std::to_wstring(index), 7});
                return false;
            case kThrow:
                throw std::runtime_error("item");
            case kWaitForCancel:
                waiting = true;
                while (!context->IsCancelled()) std::this_thread::sleep_for(1ms);
                return false;
            case kTargetHangs:
                return storage::WatchedCall(kHungTarget, [&] {
                           waiting = true;
                           char byte;
                           return read(hungPipe[0], &byte, 1) == 1 ? 0 : EIO;
                       }) == 0;
        }
        return false;
    }
    void Finish() override { ++finished; }
};

TEST(RecoveryRunner, OneItemGivesNameProgressAndFinal) {
    ScriptedPlanner planner;
    planner.items = {kOk};
    const RecoveryRun run = RunToEnd(planner);
    ASSERT_EQ(run.progress.size(), 2u);
    EXPECT_EQ(run.progress[0].currentName, L"item0");
    EXPECT_EQ(run.progress[0].percent, 0);
    EXPECT_EQ(run.progress[1].percent, 100);
    EXPECT_EQ(run.progress[1].status, L"正在恢复");
    EXPECT_TRUE(run.final.finished);
    EXPECT_EQ(run.final.status, L"恢复完成");
    EXPECT_EQ(run.final.succeeded, 1u);
    EXPECT_EQ(run.final.bytesRecovered, 10u);
    EXPECT_EQ(planner.finished, 1);
}

// Failed items are listed once each (the planner's line, else the item's name and size); a throwing item
// fails alone; a file without data counts neither as recovered nor as failed; a planner's own units count
// instead of the runner's, capped at 100%. Progress snapshots carry counts only; the final one the whole
// list.
TEST(RecoveryRunner, CountsPercentageAndFailureTexts) {
    ScriptedPlanner planner;
    planner.items = {kFail, kFailWithText, kThrow, kOk, kOkThreeUnits, kWithoutData};
    const RecoveryRun run = RunToEnd(planner);
    EXPECT_EQ(run.final.succeeded, 2u);
    EXPECT_EQ(run.final.failed, 3u);
    EXPECT_EQ(run.final.withoutData, 1u);
    EXPECT_EQ(run.final.processed, 6u);
    const std::wstring failed = L"恢复失败的文件";
    EXPECT_EQ(run.final.failures,
              (std::vector<RecoveryFailure>{
                  {failed, L"item0", 100}, {L"why", L"X:\\file1", 7}, {failed, L"item2", 102}}));
    EXPECT_EQ(run.final.bytesFailed, 209u);
    EXPECT_EQ(run.final.status, L"恢复完成，部分文件失败");
    EXPECT_EQ(run.final.percent, 100);
    int last = 0;
    for (const RecoverySnapshot& s : run.progress) {
        EXPECT_TRUE(s.failures.empty());
        EXPECT_GE(s.percent, last);
        EXPECT_LE(s.percent, 100);
        last = s.percent;
    }
    EXPECT_EQ(run.progress.back().percent, 100) << "4 units of the runner's and 3 of the planner's, capped";
}

// A preparation that fails or throws fails every item, each listed with its size under the reason the
// planner gave; Finish still runs.
TEST(RecoveryRunner, FailedPreparationFailsTheWholeRun) {
    const struct {
        ScriptedPlanner::PrepareWay prepare;
        std::wstring reason;
    } cases[] = {{ScriptedPlanner::kNotPrepared, L"target full"},
                 {ScriptedPlanner::kPrepareThrows, L"恢复失败的文件"}};
    for (const auto& c : cases) {
        ScriptedPlanner planner;
        planner.items = {kOk, kOk, kOk};
        planner.prepare = c.prepare;
        const RecoveryRun run = RunToEnd(planner);
        EXPECT_EQ(run.final.failed, 3u);
        EXPECT_EQ(run.final.processed, 3u);
        EXPECT_EQ(run.final.succeeded, 0u);
        std::vector<RecoveryFailure> expected = {
            {c.reason, L"item0", 100}, {c.reason, L"item1", 101}, {c.reason, L"item2", 102}};
        if (c.prepare == ScriptedPlanner::kNotPrepared) expected.insert(expected.begin(), {c.reason, L"", 0});
        EXPECT_EQ(run.final.failures, expected);
        EXPECT_EQ(run.final.bytesFailed, 303u);
        EXPECT_EQ(run.final.percent, 100);
        EXPECT_EQ(run.final.status, L"恢复完成，部分文件失败");
        EXPECT_EQ(planner.finished, 1);
    }
    ScriptedPlanner empty;
    EXPECT_FALSE(RunToEnd(empty).started) << "no items: no run";
}

// A stop: the final snapshot says cancelled, the item cut short counts neither as recovered nor as failed
// but is named first among the items left out, each with its size, and the percentage stays where the
// run was. Of many items left out the first are named and the rest counted, their bytes what the run's
// size leaves over.
TEST(RecoveryRunner, AStopNamesWhatWasLeftOut) {
    const struct {
        const char* name;
        size_t items, cutShort;
        bool sizeKnown;
        int32_t percent;
    } cases[] = {
        {"during the only item", 1, 0, false, 0},
        {"during the second of four", 4, 1, false, 25},
        {"during the second of many, its size known", 1003, 1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPlanner planner;
        planner.items.assign(c.items, kOk);
        planner.items[c.cutShort] = kWaitForCancel;
        uint64_t total = 0;  // item i is 100 + i bytes
        for (size_t i = 0; i < c.items; ++i) total += 100 + i;
        planner.totalBytes = c.sizeKnown ? total : 0;
        RecoveryController::CRecoveryTaskRunner runner;
        std::promise<RecoverySnapshot> done;
        ASSERT_TRUE(runner.Start(&planner, {}, [&](const RecoverySnapshot& s) { done.set_value(s); }));
        while (!planner.waiting) std::this_thread::sleep_for(1ms);
        runner.Stop();
        const RecoverySnapshot final = done.get_future().get();
        EXPECT_TRUE(final.cancelled);
        EXPECT_EQ(final.status, L"恢复已取消");
        EXPECT_EQ(final.succeeded, c.cutShort);
        EXPECT_EQ(final.failed, 0u);
        EXPECT_EQ(final.percent, c.percent);
        const uint64_t leftOut = c.items - c.cutShort, named = std::min<uint64_t>(leftOut, kListedLeftOut);
        EXPECT_EQ(final.leftOutCount, leftOut);
        ASSERT_EQ(final.leftOut.size(), named);
        uint64_t namedBytes = 0;
        for (uint64_t i = 0; i < named; ++i) {
            EXPECT_EQ(final.leftOut[i].name, L"item" + std::to_wstring(c.cutShort + i));
            EXPECT_EQ(final.leftOut[i].size, 100 + c.cutShort + i);
            namedBytes += final.leftOut[i].size;
        }
        const uint64_t before = c.cutShort * 100;  // the size of the item recovered before
        EXPECT_EQ(final.bytesLeftOut, c.sizeKnown ? total - before : namedBytes);
        EXPECT_EQ(planner.finished, 1);
        EXPECT_FALSE(runner.IsRunning());
    }
}

// A target that stops answering in the middle of an item gives the run up, and so does a stop while it
// waits: the final snapshot comes without the target's answer, the item under way and those after it
// failed with the target's reason, or left out when stopped.
TEST(RecoveryRunner, ATargetThatDoesNotAnswerGivesTheRunUp) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped while it waits" : "its time limit passed");
        ScriptedPlanner planner;
        planner.items = {kOk, kTargetHangs, kOk};
        ASSERT_EQ(pipe(planner.hungPipe), 0);
        RecoveryController::CRecoveryTaskRunner runner;
        std::promise<RecoverySnapshot> done;
        ASSERT_TRUE(runner.Start(&planner, {}, [&](const RecoverySnapshot& s) { done.set_value(s); }));
        while (!planner.waiting) std::this_thread::sleep_for(1ms);
        if (stop) runner.Stop();
        const RecoverySnapshot final = done.get_future().get();
        EXPECT_EQ(final.cancelled, stop);
        EXPECT_EQ(final.succeeded, 1u);
        EXPECT_EQ(final.failed, stop ? 0u : 2u);
        EXPECT_EQ(final.leftOutCount, stop ? 2u : 0u);
        if (!stop) {
            ASSERT_EQ(final.failures.size(), 2u);
            EXPECT_EQ(final.failures[0].file, L"item1");
            EXPECT_EQ(final.failures[0].reason, TargetWriteReason(ETIMEDOUT));
        }
        EXPECT_EQ(planner.finished, 1);
        runner.Stop();
        // The call given up on returns once the target answers; it goes no further.
        ASSERT_EQ(write(planner.hungPipe[1], "x", 1), 1);
        while (!storage::IsAnswering(kHungTarget)) std::this_thread::sleep_for(1ms);
        close(planner.hungPipe[0]);
        close(planner.hungPipe[1]);
    }
}

}  // namespace
