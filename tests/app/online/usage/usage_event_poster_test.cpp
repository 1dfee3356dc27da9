// The usage poster's own thread and its bounded queue, against a stalled server on the loopback host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/online/UsageEventPoster.h"
#include "app/online/http/LoopbackHttpServer.h"

namespace {

TEST(UsageEventPosterTest, TheQueueIsBoundedAndTheStopDoesNotWaitForTheNetwork) {
    LoopbackHttpServer srv;
    srv.Set("/stall", LoopbackHttpServer::Stall());
    const auto start = std::chrono::steady_clock::now();
    {
        UsageEventPoster poster;
        ASSERT_TRUE(poster.Post(srv.Url("/stall"), "1", "{}"));
        while (srv.Hits("/stall") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The first event is in flight; the queue takes its bound, then drops.
        for (size_t i = 0; i < UsageEventPoster::kMaxQueued; ++i)
            EXPECT_TRUE(poster.Post(srv.Url("/stall"), "1", "{}")) << i;
        EXPECT_FALSE(poster.Post(srv.Url("/stall"), "1", "{}"));
        EXPECT_EQ(poster.Dropped(), 1u);
        EXPECT_FALSE(poster.Flush(50));
    }
    // The stop aborted the stalled post instead of waiting for its time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(UsageEventPoster::kTotalTimeoutMs));
    EXPECT_EQ(srv.Hits("/stall"), 1);
}

}  // namespace
