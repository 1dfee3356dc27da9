// The form POST and the request state shared by every request kind, against a server on the loopback
// address: bodies go whole by their length, the default headers, the busy mark, and a second request
// on the same object starting clean.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "LoopbackHttpServer.h"
#include "app/online/OnlineTestSupport.h"
#include "app/online/http/CurlHttpPost.h"

namespace {

TEST(CurlHttpPost, SendsTheWholeBodyByLengthWithTheDefaultHeaders) {
    LoopbackHttpServer srv;
    srv.Set("/log", LoopbackHttpServer::Answer(200, "text/plain", "ok"));
    const std::string body("exception=a&b=c\0after-nul", 25);

    CCurlHttpPost post(srv.Url("/log"), "", 2000, 5000, 0);
    post.SetPostFields(body);
    ASSERT_TRUE(post.Request()) << post.GetErrorText();
    EXPECT_EQ(post.GetResponseBody(), "ok");
    const std::string request = srv.LastRequest("/log");
    EXPECT_EQ(request.rfind("POST /log ", 0), 0u) << request;
    EXPECT_EQ(BodyOf(request), body);  // not cut at the NUL
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_NE(request.find("Connection: keep-alive"), std::string::npos);
    EXPECT_NE(request.find("Cache-Control: no-cache"), std::string::npos);

    // Headers of the caller's own, added before the first request, take the defaults' place.
    CCurlHttpPost json(srv.Url("/log"), "", 2000, 5000, 0);
    ASSERT_TRUE(json.AddHeader("Content-Type: application/json"));
    json.SetPostFields("{}");
    ASSERT_TRUE(json.Request());
    const std::string second = srv.LastRequest("/log");
    EXPECT_NE(second.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(second.find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_EQ(BodyOf(second), "{}");
}

// A request to the loopback host goes straight to it, whatever proxy the environment names: a report
// posted in plain http must not leave the machine through the proxy.
TEST(CurlHttpPost, ALoopbackRequestNeverGoesThroughAProxy) {
    LoopbackHttpServer srv;
    LoopbackHttpServer proxy("127.0.0.2");
    srv.Set("/log", LoopbackHttpServer::Answer(200, "text/plain", "ok"));
    proxy.Set(srv.Url("/log"), LoopbackHttpServer::Answer(200, "text/plain", "proxied"));
    const std::string proxyAddress = proxy.Url("");
    for (const char* variable : {"http_proxy", "all_proxy"}) {
        setenv(variable, proxyAddress.c_str(), 1);
        CCurlHttpPost post(srv.Url("/log"), "", 2000, 5000, 0);
        post.SetPostFields("exception=x");
        const bool done = post.Request();
        unsetenv(variable);
        ASSERT_TRUE(done) << variable << ": " << post.GetErrorText();
        EXPECT_EQ(post.GetResponseBody(), "ok") << variable;
    }
    EXPECT_EQ(proxy.Hits(srv.Url("/log")), 0);
    EXPECT_EQ(srv.Hits("/log"), 2);
}

TEST(CurlHttpPost, IsBusyOnlyWhileATransferRuns) {
    LoopbackHttpServer srv;
    srv.Set("/slow", LoopbackHttpServer::Answer(200, "text/plain", "late", 300));
    CCurlHttpPost post(srv.Url("/slow"), "", 2000, 5000, 0);
    EXPECT_FALSE(post.IsBusy());
    std::atomic<bool> sawBusy{false};
    std::thread watcher([&] {
        while (srv.Hits("/slow") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sawBusy = post.IsBusy();
    });
    EXPECT_TRUE(post.Perform());  // busy through the running transfer, without Request's mark
    watcher.join();
    EXPECT_TRUE(sawBusy);
    EXPECT_FALSE(post.IsBusy());

    EXPECT_FALSE(post.SetBusy(true));
    EXPECT_TRUE(post.IsBusy());
    EXPECT_TRUE(post.SetBusy(false));
    EXPECT_FALSE(post.IsBusy());
}

TEST(CurlHttpPost, ASecondRequestStartsClean) {
    LoopbackHttpServer srv;
    srv.Set("/stall", LoopbackHttpServer::Stall());
    srv.Set("/ok", LoopbackHttpServer::Answer(201, "text/plain", "made"));
    CCurlHttpPost post(srv.Url("/stall"), "", 2000, 300, 0);
    post.SetPostFields("x=1");
    EXPECT_FALSE(post.Request());
    EXPECT_FALSE(post.IsSucceeded());
    EXPECT_EQ(post.GetCurlCode(), 28);  // libcurl's time-out
    EXPECT_FALSE(post.GetErrorText().empty());

    post.SetUrl(srv.Url("/ok"));
    ASSERT_TRUE(post.Request());
    EXPECT_TRUE(post.IsSucceeded());
    EXPECT_EQ(post.GetCurlCode(), 0);
    EXPECT_TRUE(post.GetErrorText().empty());
    EXPECT_EQ(post.GetResponseCode(), 201);
    EXPECT_EQ(post.GetResponseSize(), 4u);
    EXPECT_EQ(post.TakeResponse(), "made");
    EXPECT_EQ(post.GetResponseSize(), 0u);
    EXPECT_EQ(BodyOf(srv.LastRequest("/ok")), "x=1");
}

}  // namespace
