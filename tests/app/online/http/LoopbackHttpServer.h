// A tiny HTTP/1.0 server on 127.0.0.1 (or another address of the loopback network) for tests of the
// program's HTTP clients. Routes answer with a
// status and body, a redirect (with one Location header or several), after a delay, a byte at a time, or
// stall (part of the answer, then nothing: the connection is held until the client gives up or the server
// stops). Counts requests per path and notes connections that the client closed while stalled. Everything
// stops in the destructor; no loop runs without a limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
public:
    struct Route {
        int status = 200;
        std::string contentType = "application/octet-stream";
        std::string body;
        std::vector<std::string>
            locations;       // a redirect's Location headers in order (status 302 unless given)
        int delayMs = 0;     // wait before answering
        bool stall = false;  // send the headers and the first half of the body, then nothing
        int dripMs = 0;      // send the body one byte at a time, this far apart
        bool cut = false;    // announce the body's length, send half of it and close
    };
    static Route Answer(int status, std::string type, std::string body, int delayMs = 0) {
        Route r;
        r.status = status, r.contentType = std::move(type), r.body = std::move(body), r.delayMs = delayMs;
        return r;
    }
    static Route Redirect(std::vector<std::string> locations, int status = 302) {
        Route r;
        r.status = status, r.locations = std::move(locations);
        return r;
    }
    static Route Redirect(std::string location) {
        return Redirect(std::vector<std::string>{std::move(location)});
    }
    // Without a body the headers announce 1000000 bytes.
    static Route Stall(std::string body = {}) {
        Route r;
        r.stall = true, r.body = std::move(body);
        return r;
    }
    static Route Drip(std::string body, int dripMs) {
        Route r;
        r.body = std::move(body), r.dripMs = dripMs;
        return r;
    }

    // `host`: an address of 127.0.0.0/8.
    explicit LoopbackHttpServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (inet_pton(AF_INET, host_.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
            std::abort();
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~LoopbackHttpServer() {
        stop_ = true;
        acceptor_.join();
        std::vector<std::thread> conns;
        {
            std::lock_guard lock(lock_);
            conns.swap(conns_);
        }
        for (auto& t : conns) t.join();
        close(fd_);
    }

    std::string Url(const std::string& path) const {
        return "http://" + host_ + ":" + std::to_string(port_) + path;
    }
    void Set(const std::string& path, Route r) {
        std::lock_guard lock(lock_);
        routes_[path] = std::move(r);
    }
    int Hits(const std::string& path) const {
        std::lock_guard lock(lock_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }
    // The last request to a path as it came: request line, headers and body.
    std::string LastRequest(const std::string& path) const {
        std::lock_guard lock(lock_);
        auto it = requests_.find(path);
        return it == requests_.end() ? std::string() : it->second;
    }
    // Stalled answers whose client closed the connection.
    int StallsClosedByClient() const { return stallsClosed_.load(); }

private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::lock_guard lock(lock_);
            conns_.emplace_back([this, c] { Serve(c); });
        }
    }

    // Reads the body that the headers in `req` announce by Content-Length (at most 1 MiB).
    void ReadBody(int c, std::string& req) {
        const size_t end = req.find("\r\n\r\n");
        if (end == std::string::npos) return;
        std::string lower = req.substr(0, end);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return;
        const size_t want = std::min<size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10), 1 << 20);
        char buf[4096];
        for (int i = 0; i < 200 && !stop_ && req.size() < end + 4 + want; ++i) {
            if (!WaitReadable(c, 50)) continue;
            ssize_t n = recv(c, buf, std::min(sizeof buf, end + 4 + want - req.size()), 0);
            if (n <= 0) break;
            req.append(buf, size_t(n));
        }
    }

    bool WaitReadable(int c, int ms) {
        pollfd p{c, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    void Serve(int c) {
        std::string req;
        char buf[2048];
        for (int i = 0; i < 100 && !stop_ && req.find("\r\n\r\n") == std::string::npos && req.size() < 16384;
             ++i) {
            if (!WaitReadable(c, 50)) continue;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, size_t(n));
        }
        ReadBody(c, req);
        size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
        std::string path = sp1 == std::string::npos || sp2 == std::string::npos
                               ? std::string()
                               : req.substr(sp1 + 1, sp2 - sp1 - 1);
        Route r;
        bool found;
        {
            std::lock_guard lock(lock_);
            ++hits_[path];
            requests_[path] = req;
            auto it = routes_.find(path);
            found = it != routes_.end();
            if (found) r = it->second;
        }
        if (!found) r = Answer(404, "text/html", "<html>not here</html>");
        if (!r.locations.empty() && r.status == 200) r.status = 302;
        for (int waited = 0; waited < r.delayMs && !stop_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string head = "HTTP/1.0 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.contentType +
                           "\r\nConnection: close\r\n";
        for (const std::string& location : r.locations) head += "Location: " + location + "\r\n";
        if (r.stall) {
            head +=
                "Content-Length: " + std::to_string(r.body.empty() ? 1000000 : r.body.size()) + "\r\n\r\n";
            head += r.body.substr(0, r.body.size() / 2);
            send(c, head.data(), head.size(), MSG_NOSIGNAL);
            while (!stop_) {
                if (!WaitReadable(c, 20)) continue;
                if (recv(c, buf, sizeof buf, 0) <= 0) {
                    ++stallsClosed_;
                    break;
                }
            }
        } else if (r.dripMs > 0) {
            head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
            bool sent = send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            for (size_t i = 0; sent && i < r.body.size() && !stop_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(r.dripMs));
                sent = send(c, r.body.data() + i, 1, MSG_NOSIGNAL) == 1;
            }
        } else {
            head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
            std::string all = head + (r.cut ? r.body.substr(0, r.body.size() / 2) : r.body);
            send(c, all.data(), all.size(), MSG_NOSIGNAL);
        }
        close(c);
    }

    std::string host_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> stallsClosed_{0};
    mutable std::mutex lock_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
    std::map<std::string, std::string> requests_;
    std::vector<std::thread> conns_;
    std::thread acceptor_;
};
