#pragma once
// A plug-in service for tests, on loopback only: answers the list request after checking its
// signature the way the real service does, and serves packages, also badly (wrong bytes, cut short,
// missing, slow). Started by the constructor, stopped by the destructor.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalPlugService {
public:
    enum class Mode { Normal, Truncated, NotFound, Slow };

    // `host`: an address of the loopback network (127.x.y.z) to listen on.
    explicit LocalPlugService(std::string key, std::string host = "127.0.0.1");
    ~LocalPlugService();

    // "http://HOST:port" without a trailing slash.
    std::string Base() const;
    void SetListReply(const std::string& body);
    void AddPackage(const std::string& path, const std::string& bytes, Mode mode = Mode::Normal);
    // From HoldListReply to ReleaseListReply (or the service's end) the list request waits for its
    // answer, so that a test can do what must come before the host can load anything.
    void HoldListReply();
    void ReleaseListReply();

    // Parameters of the last list request, decoded, and whether its signature was right.
    std::map<std::string, std::string> LastQuery() const;
    bool LastSignatureValid() const;
    int Requests(const std::string& path) const;

private:
    void AcceptLoop();
    void Serve(int fd);

    std::string m_key;
    std::string m_host;
    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::condition_variable m_listReleased;
    bool m_holdList = false;
    std::vector<std::thread> m_connections;
    std::string m_listReply;
    std::map<std::string, std::pair<std::string, Mode>> m_packages;
    std::map<std::string, std::string> m_lastQuery;
    bool m_lastSignatureValid = false;
    std::map<std::string, int> m_requests;
};

// Bytes of a zip archive holding the given entries (name -> content); a name ending in "/" is a folder.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries);
std::string Md5Hex(const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
