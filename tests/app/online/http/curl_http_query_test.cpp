// The HTTP query over libcurl against a server on the loopback address: bodies, redirects (only to
// http and https), statuses left to the caller, aborts from another thread, time-outs, the body limit,
// TLS peers that are verified, and the address rule kept on every hop of a query and of a POST.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LoopbackHttpServer.h"
#include "app/online/OnlineTestSupport.h"
#include "app/online/http/CurlHttpPost.h"
#include "app/online/http/CurlHttpQuery.h"

extern char** environ;

namespace {

struct Answer {
    bool ok;
    long status;
    std::string body, error;
};

Answer Get(const std::string& url, long totalMs = 30000, std::string cert = "") {
    CCurlHttpQuery q(url, std::move(cert), 10000, totalMs, 0);
    bool ok = q.Request();
    return {ok, q.GetResponseCode(), q.GetResponseBody(), q.GetErrorText()};
}

TEST(CurlHttpQuery, GetsBodiesAndFollowsWebRedirectsOnly) {
    LoopbackHttpServer srv;
    using S = LoopbackHttpServer;
    srv.Set("/a", S::Answer(200, "text/plain", "hello"));
    srv.Set("/moved", S::Redirect("/a"));
    srv.Set("/to-file", S::Redirect("file:///etc/hostname"));
    srv.Set("/broken", S::Answer(500, "text/html", "<html>oops</html>"));

    Answer a = Get(srv.Url("/a"));
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello");

    Answer m = Get(srv.Url("/moved"));
    EXPECT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.body, "hello");
    EXPECT_EQ(srv.Hits("/a"), 2);

    // A redirect to a local file is refused, as is any address that is not http or https.
    EXPECT_FALSE(Get(srv.Url("/to-file")).ok);
    EXPECT_FALSE(Get("file:///etc/hostname").ok);
    EXPECT_FALSE(Get("ftp://127.0.0.1/x").ok);

    // The transfer worked: the status is the caller's to judge.
    Answer b = Get(srv.Url("/broken"));
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.status, 500);
    EXPECT_EQ(b.body, "<html>oops</html>");
}

TEST(CurlHttpQuery, WaitsAreBounded) {
    LoopbackHttpServer srv;
    srv.Set("/stall", LoopbackHttpServer::Stall());
    srv.Set("/big", LoopbackHttpServer::Answer(200, "application/octet-stream", std::string(4096, 'x')));

    // The whole transfer has a limit.
    Answer t = Get(srv.Url("/stall"), 300);
    EXPECT_FALSE(t.ok);
    EXPECT_FALSE(t.error.empty());

    // Abort from another thread ends a transfer that would otherwise wait for ever (no total limit).
    CCurlHttpQuery q(srv.Url("/stall"), "", 2000, 0, 0);
    std::thread aborter([&] {
        while (srv.Hits("/stall") < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        q.Abort();
    });
    EXPECT_FALSE(q.Request());
    aborter.join();
    EXPECT_FALSE(q.Request());  // aborted for good

    // A body beyond the limit fails instead of growing.
    CCurlHttpQuery big(srv.Url("/big"), "", 2000, 5000, 0);
    big.SetMaxBodySize(1000);
    EXPECT_FALSE(big.Request());
    EXPECT_LE(big.GetResponseBody().size(), 1000u);
}

// A TLS server with a certificate of its own, made by the openssl tool. It answers every request with
// a page of its own, or, serving files, with the file of the request's path in `dir` as the whole
// answer (status line and headers included).
class TlsServer {
public:
    explicit TlsServer(const std::filesystem::path& dir, bool servesFiles = false) : dir_(dir) {
        cert_ = (dir / "cert.pem").string();
        std::string key = (dir / "key.pem").string();
        std::string make =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
            key + "' -out '" + cert_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        port_ = FreePort();
        std::string accept = "127.0.0.1:" + std::to_string(port_);
        const char* argv[] = {"openssl", "s_server",     "-quiet", servesFiles ? "-HTTP" : "-www",
                              "-accept", accept.c_str(), "-cert",  cert_.c_str(),
                              "-key",    key.c_str(),    nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 200 && pid_ && !Listening(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TlsServer() {
        if (pid_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ok() const { return pid_ && Listening(); }
    std::string Url(const std::string& path = "/") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& Cert() const { return cert_; }

private:
    static int FreePort() {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        return ntohs(a.sin_port);
    }
    bool Listening() const {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }
    std::filesystem::path dir_;
    std::string cert_;
    int port_ = 0;
    pid_t pid_ = 0;
};

TEST(CurlHttpQuery, VerifiesTlsPeers) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        TlsServer tls(dir);
        if (!tls.Ok()) GTEST_SKIP() << "the openssl tool could not start a TLS server";
        // A certificate that no trusted authority signed is refused ...
        Answer refused = Get(tls.Url(), 60000);  // limits for a loaded machine, not a measure
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
        // ... and accepted when the caller names it as the one to trust.
        Answer trusted = Get(tls.Url(), 60000, tls.Cert());
        EXPECT_TRUE(trusted.ok) << trusted.error;
        EXPECT_EQ(trusted.status, 200);
    }
    std::filesystem::remove_all(dir);
}

// A redirect is fetched only where a request may go itself, never from https down to http, and a body
// goes to no other host: refused, nothing reaches the redirect's address.
TEST(CurlHttpRedirects, EveryHopKeepsTheAddressRule) {
    using S = LoopbackHttpServer;
    LoopbackHttpServer near;
    LoopbackHttpServer far("127.0.0.2");  // the loopback network, but not the loopback host
    near.Set("/a", S::Answer(200, "text/plain", "near"));
    far.Set("/x", S::Answer(200, "text/plain", "far"));
    S::Route moved = S::Redirect(far.Url("/x"));
    near.Set("/to-far", moved);
    moved.status = 307;
    near.Set("/post-to-far", moved);
    near.Set("/post-to-far-https", S::Redirect("https://127.0.0.2:1/x"));
    S::Route again = S::Redirect("/log");
    again.status = 307;
    near.Set("/post-here", again);
    near.Set("/log", S::Answer(200, "text/plain", "taken"));

    // A query to another host over plain http.
    CCurlHttpQuery query(near.Url("/to-far"), "", 10000, 30000, 0);
    EXPECT_FALSE(query.Request());
    EXPECT_NE(query.GetErrorText().find("redirect to " + far.Url("/x") + " is refused"), std::string::npos)
        << query.GetErrorText();

    // The crash report's form: its 307 to another host sends nothing there, not even to an https one;
    // a 307 on its own host repeats it there.
    for (const char* path : {"/post-to-far", "/post-to-far-https"}) {
        CCurlHttpPost post(near.Url(path), "", 10000, 30000, 0);
        post.SetPostFields("uid=U1&mcode=M1");
        EXPECT_FALSE(post.Request()) << path;
        EXPECT_NE(post.GetErrorText().find("is refused"), std::string::npos) << post.GetErrorText();
        EXPECT_EQ(near.Hits(path), 1) << path;
    }
    EXPECT_EQ(far.Hits("/x"), 0);
    CCurlHttpPost here(near.Url("/post-here"), "", 10000, 30000, 0);
    here.SetPostFields("uid=U1&mcode=M1");
    ASSERT_TRUE(here.Request()) << here.GetErrorText();
    EXPECT_EQ(here.GetResponseBody(), "taken");
    EXPECT_EQ(BodyOf(near.LastRequest("/log")), "uid=U1&mcode=M1");
    // A 303 on its own host fetches the new address without the body.
    near.Set("/post-see-other", S::Redirect({"/seen"}, 303));
    near.Set("/seen", S::Answer(200, "text/plain", "seen"));
    CCurlHttpPost seeOther(near.Url("/post-see-other"), "", 10000, 30000, 0);
    seeOther.SetPostFields("uid=U1");
    ASSERT_TRUE(seeOther.Request()) << seeOther.GetErrorText();
    EXPECT_EQ(seeOther.GetResponseBody(), "seen");
    EXPECT_EQ(near.LastRequest("/seen").rfind("GET /seen ", 0), 0u) << near.LastRequest("/seen");

    // A chain of redirects ends after a bounded number of hops.
    near.Set("/loop", S::Redirect("/loop"));
    CCurlHttpQuery loop(near.Url("/loop"), "", 10000, 30000, 0);
    EXPECT_FALSE(loop.Request());
    EXPECT_EQ(near.Hits("/loop"), CCurlHttpBase::kMaxRedirects + 1);

    // From https down to plain http, even to the loopback host.
    auto dir = std::filesystem::temp_directory_path() / ("corvane-tls-redirect-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "down") << "HTTP/1.0 302 Found\r\nLocation: " << near.Url("/a")
                                    << "\r\nContent-Length: 0\r\n\r\n";
        TlsServer tls(dir, true);
        if (!tls.Ok()) GTEST_SKIP() << "the openssl tool could not start a TLS server";
        CCurlHttpQuery down(tls.Url("/down"), tls.Cert(), 10000, 60000, 0);
        EXPECT_FALSE(down.Request());
        EXPECT_NE(down.GetErrorText().find("is refused"), std::string::npos) << down.GetErrorText();
        EXPECT_EQ(near.Hits("/a"), 0);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
