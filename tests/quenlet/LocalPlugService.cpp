/*
 * Runs an HTTP server on a loopback address that answers one request per connection, next to the
 * file, zip and MD5 helpers the tests feed it with. The constructor listens and starts an accept
 * thread, which gives each connection a thread running Serve. Serve counts the request by path,
 * then answers the list request or looks the path up among the stored packages. Replies, packages,
 * the hold flag and the records are shared with the test's thread under m_mutex, while the atomic
 * m_stop ends the polling loops. The destructor sets it and joins the threads.
 */
#include "LocalPlugService.h"

#include <arpa/inet.h>
#include <minizip/zip.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "md5/Md5.h"

namespace {

// A percent sign with fewer than two characters after it is copied as it stands, so "%41%" gives
// "A%". A plus stays a plus.
std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// send may take only part of the data, so the loop goes on from what was taken. MSG_NOSIGNAL turns
// a closed peer into a false return instead of a SIGPIPE that would end the test process.
bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The length is only announced here; Truncated and Slow rely on sending the body apart from it.
std::string Header(int status, const char* text, size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " " + text +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[16];
    MD5Digest(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
              digest);
    char text[33] = {};
    MD5Print(digest, text, false);
    return text;
}

// A missing file gives an empty string, just like an empty file.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// minizip writes to a named file, so the archive takes a detour through a unique temporary one.
// Entry names are passed on unchanged, which lets tests build entries such as "../x".
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    char pattern[] = "/tmp/quenlet-zip-XXXXXX";
    const int fd = mkstemp(pattern);
    ::close(fd);
    zipFile zip = zipOpen64(pattern, APPEND_STATUS_CREATE);
    if (zip == nullptr) throw std::runtime_error("zipOpen64");
    for (const auto& [name, content] : entries) {
        zip_fileinfo info{};
        // The emptiness check must come first, since back() on an empty string is undefined.
        if (!name.empty() && name.back() == '/') info.external_fa = 0x10;
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
        if (!content.empty()) zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    // Closing writes the archive's central directory, so the bytes can be read only after it.
    zipClose(zip, nullptr);
    std::string bytes = ReadFileBytes(pattern);
    std::remove(pattern);
    return bytes;
}

LocalPlugService::LocalPlugService(std::string key, std::string host)
    : m_key(std::move(key)), m_host(std::move(host)) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not a loopback address: " + m_host);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, 16) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    // The port was left at zero, so the system chose a free one at bind; it is read back for Base.
    socklen_t length = sizeof(address);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first, so that no connection can be added to the list while it is
// taken over and joined.
LocalPlugService::~LocalPlugService() {
    {
        // Although m_stop is atomic, it is set under the lock: otherwise a list request that has
        // just tested its wait condition could go to sleep after the notification and miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_listReleased.notify_all();
    m_acceptThread.join();
    // The threads are joined outside the lock because Serve needs m_mutex to finish.
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connections.swap(m_connections);
    }
    for (auto& t : connections) t.join();
    ::close(m_listenFd);
}

std::string LocalPlugService::Base() const {
    return "http://" + m_host + ":" + std::to_string(m_port);
}

void LocalPlugService::SetListReply(const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listReply = body;
}

// The path is the request path with its leading slash and without a query, as in "/pkg/plug.zip".
// Adding it again replaces the package.
void LocalPlugService::AddPackage(const std::string& path, const std::string& bytes, Mode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packages[path] = {bytes, mode};
}

void LocalPlugService::HoldListReply() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdList = true;
}

void LocalPlugService::ReleaseListReply() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdList = false;
    }
    m_listReleased.notify_all();
}

std::map<std::string, std::string> LocalPlugService::LastQuery() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastQuery;
}

bool LocalPlugService::LastSignatureValid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSignatureValid;
}

// Counts a request once its head is read, before any answer, so held list requests and unknown
// paths are included.
int LocalPlugService::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}

void LocalPlugService::AcceptLoop() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 20 ms limit lets the loop notice m_stop when nobody connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back([this, fd] {
            Serve(fd);
            ::close(fd);
        });
    }
}

void LocalPlugService::Serve(int fd) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // Polling instead of a blocking recv keeps a silent client from holding up the destructor.
        if (m_stop || ::poll(&p, 1, 20) < 0) return;
        if (p.revents == 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    const size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests[path];
    }
    if (path == "/api/plugin") {
        std::map<std::string, std::string> query;
        std::istringstream pairs(question == std::string::npos ? "" : target.substr(question + 1));
        std::string pair;
        while (std::getline(pairs, pair, '&')) {
            const size_t eq = pair.find('=');
            query[pair.substr(0, eq)] = Decode(pair.substr(eq + 1));
        }
        // The service's own check: the sorted pairs without "sign", then the key, hashed.
        std::string signText;
        // The map yields its keys sorted, whatever their order in the request: "u_id=&m_id=1" with
        // key KEY is hashed as "m_id=1&u_id=&key=KEY". Values are hashed decoded.
        for (const auto& [key, value] : query) {
            if (key == "sign") continue;
            signText += (signText.empty() ? "" : "&") + key + "=" + value;
        }
        signText += "&key=" + m_key;
        const bool valid = query.count("sign") != 0 && query["sign"] == Md5Hex(signText);
        std::string body;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Waiting releases m_mutex, so the test can still call the setters. The query is
            // recorded after the wait, so LastQuery shows the previous request during a hold.
            m_listReleased.wait(lock, [this] { return !m_holdList || m_stop; });
            m_lastQuery = query;
            m_lastSignatureValid = valid;
            body = valid ? m_listReply : R"({"code":401,"msg":"bad sign","data":null})";
        }
        SendAll(fd, Header(200, "OK", body.size()) + body);
        return;
    }
    // The package is copied under the lock and sent without it; a slow transfer would otherwise
    // block every other call.
    std::pair<std::string, Mode> package;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_packages.find(path);
        if (it == m_packages.end()) {
            package.second = Mode::NotFound;
        } else {
            package = it->second;
        }
    }
    const std::string& bytes = package.first;
    switch (package.second) {
        case Mode::NotFound:
            SendAll(fd, Header(404, "Not Found", 9) + "not found");
            break;
        case Mode::Normal:
            SendAll(fd, Header(200, "OK", bytes.size()) + bytes);
            break;
        case Mode::Truncated:
            // Announces the full length but sends half, so of 10 bytes the client gets 5 before
            // the connection closes.
            SendAll(fd, Header(200, "OK", bytes.size()) + bytes.substr(0, bytes.size() / 2));
            break;
        case Mode::Slow:
            if (!SendAll(fd, Header(200, "OK", bytes.size()))) break;
            // One byte every 50 ms makes 100 bytes last about 5 seconds; m_stop is checked before
            // each byte.
            for (size_t i = 0; i < bytes.size() && !m_stop; ++i) {
                if (!SendAll(fd, bytes.substr(i, 1))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            break;
    }
}
