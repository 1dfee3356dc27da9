// Downloads to a file against a server on the loopback address: only a complete 2xx answer within the
// size limit takes the target's name; every failure leaves the target as it was and nothing beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LoopbackHttpServer.h"
#include "app/online/OnlineTestSupport.h"
#include "app/online/http/CurlHttpDownload.h"
#include "support/TempFolder.h"

namespace {

TEST(CurlHttpDownload, OnlyACompleteAnswerWithinTheLimitReplacesTheTarget) {
    LoopbackHttpServer srv;
    using S = LoopbackHttpServer;
    const std::string payload(3000, 'p');
    S::Route cut = S::Answer(200, "application/octet-stream", payload);
    cut.cut = true;
    srv.Set("/good", S::Answer(200, "application/octet-stream", payload));
    srv.Set("/moved", S::Redirect("/good"));
    srv.Set("/big", S::Answer(200, "application/octet-stream", std::string(5000, 'b')));
    srv.Set("/cut", cut);
    srv.Set("/slow", S::Answer(200, "application/octet-stream", payload, 3000));
    srv.Set("/error", S::Answer(500, "text/html", "<html>error page</html>"));

    // Only the slow answer meets the time limit; the others end long before theirs, however busy the
    // machine, so that each fails (or not) for its own reason.
    constexpr long kShortLimitMs = 500, kLongLimitMs = 30000;
    struct Case {
        const char* path;
        bool ok;
        long limitMs = kLongLimitMs;
    };
    const Case cases[] = {{"/good", true},  {"/moved", true}, {"/missing", false},
                          {"/error", false}, {"/big", false},  {"/cut", false},
                          {"/slow", false, kShortLimitMs}};
    for (const Case& c : cases) {
        TempFolder dir;
        const std::string target = dir.Path() + "/package.zip";
        std::ofstream(target) << "old";
        CCurlHttpDownload download(srv.Url(c.path), "", 2000, c.limitMs, 4096);
        EXPECT_EQ(download.DownloadTo(target), c.ok) << c.path << ": " << download.GetErrorText();
        EXPECT_EQ(ReadFile(target), c.ok ? payload : "old") << c.path;
        EXPECT_FALSE(std::filesystem::exists(target + ".part")) << c.path;
        if (!c.ok) {
            EXPECT_FALSE(download.GetErrorText().empty()) << c.path;
        } else {
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(download.GetWrittenSize(), payload.size());
        }
    }
}

// With a stall cut of 2 s and a total time-out far longer: an answer that stops moving, at its start or
// halfway, fails by the cut; one that drips a byte every 100 ms for about 4 s arrives whole.
TEST(CurlHttpDownload, AStalledDownloadIsCutWhileASlowOneGoesOn) {
    LoopbackHttpServer srv;
    using S = LoopbackHttpServer;
    const std::string payload(40, 'd');
    srv.Set("/stall-at-start", S::Stall(std::string(1, 's')));
    srv.Set("/stall-halfway", S::Stall(std::string(4000, 's')));
    srv.Set("/drip", S::Drip(payload, 100));
    struct Case {
        const char* path;
        bool ok;
    };
    for (const Case& c :
         {Case{"/stall-at-start", false}, Case{"/stall-halfway", false}, Case{"/drip", true}}) {
        TempFolder dir;
        const std::string target = dir.Path() + "/package.zip";
        CCurlHttpDownload download(srv.Url(c.path), "", 2000, 60000, 1 << 20);
        download.SetStallCut(1, 2);
        EXPECT_EQ(download.DownloadTo(target), c.ok) << c.path << ": " << download.GetErrorText();
        if (c.ok) {
            EXPECT_EQ(ReadFile(target), payload);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target)) << c.path;
            EXPECT_NE(download.GetErrorText().find("too slow"), std::string::npos) << download.GetErrorText();
        }
        EXPECT_FALSE(std::filesystem::exists(target + ".part")) << c.path;
    }
}

TEST(CurlHttpDownload, AnUnwritableFolderFailsWithoutATransfer) {
    LoopbackHttpServer srv;
    srv.Set("/good", LoopbackHttpServer::Answer(200, "application/octet-stream", "data"));
    CCurlHttpDownload download(srv.Url("/good"), "", 2000, 2000, 4096);
    EXPECT_FALSE(download.DownloadTo("/nonexistent-folder/package.zip"));
    EXPECT_FALSE(download.GetErrorText().empty());
    EXPECT_EQ(srv.Hits("/good"), 0);
}

}  // namespace
