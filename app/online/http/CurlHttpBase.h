// HTTP transfers over libcurl for the online services. A request object holds one address and its
// time limits; Request runs the transfer on the calling thread and keeps the response body.
//
// Every address fetched passes the address rule (net/AddressRule.h), the request's own and each
// redirect's. Redirects are followed here, one request per hop, never by libcurl: the next address is
// the one libcurl read from the answer, and an answer naming more than one, a redirect that leaves the
// rule, goes from https to http, or would take a request body to another host, and a chain longer than
// kMaxRedirects end the transfer as failed before anything is sent there. TLS peers and host names
// are always verified (against the system's certificates, or a given certificate file). Every wait is
// bounded: connecting by the connect time-out, the whole transfer by the total time-out, and Abort,
// callable from any thread, ends a running transfer within a few milliseconds. A transfer given a
// stall cut fails once less than the given bytes a second have moved for that many seconds, however
// long the total time-out is. A body larger than the size limit ends the transfer as failed rather
// than growing without bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

typedef void CURL;
struct curl_slist;
struct Libcurl;

class CCurlHttpBase {
public:
    static constexpr size_t kDefaultMaxBodySize = 64u << 20;
    static constexpr int kMaxRedirects = 5;

    // `certFile`: a PEM bundle to verify peers against, "" for the system's. Time-outs in ms; 0 or less
    // leaves that limit to libcurl's default (connect) or off (total). `verbose` 1 traces to stderr.
    CCurlHttpBase(std::string url, std::string certFile, long connectTimeoutMs, long totalTimeoutMs,
                  int verbose);
    virtual ~CCurlHttpBase();
    CCurlHttpBase(const CCurlHttpBase&) = delete;
    CCurlHttpBase& operator=(const CCurlHttpBase&) = delete;

    // libcurl loaded and its process-wide set-up run, once, by the first request made. A thread that is
    // started to make requests has it run before, on the starting thread: its TLS library's set-up then
    // belongs to a thread that lives as long as the process, not to a worker that ends.
    static void GlobalInit();

    // Marks the object busy, performs the transfer and clears the mark; what Perform returned.
    bool Request();
    // True when the transfer ran without a libcurl error (the HTTP status is not judged here; see
    // GetResponseCode). False with the error text kept when it failed, was aborted, or when another
    // transfer of this object is running.
    bool Perform();
    // Ends a running transfer soon and makes the next ones fail at once; any thread.
    void Abort();
    bool IsAborted() const { return aborted_.load(); }
    // True while a caller marked the object busy or a transfer runs; any thread.
    bool IsBusy() const { return busy_.load() || performing_.load(); }
    // Marks the object busy around a Perform of the caller's own; returns the previous mark.
    bool SetBusy(bool busy) { return busy_.exchange(busy); }

    // Adds a request header line ("Name: value"); kept for every later transfer. Without any, each
    // request carries "Connection: keep-alive" and "Cache-Control: no-cache".
    bool AddHeader(const char* line);

    void SetMaxBodySize(size_t bytes) { maxBody_ = bytes; }
    // Fails the transfer when fewer than `bytesPerSecond` have moved for `seconds`; 0 seconds: no cut.
    void SetStallCut(long bytesPerSecond, long seconds) {
        stallBytes_ = bytesPerSecond, stallSeconds_ = seconds;
    }
    const std::string& GetUrl() const { return url_; }
    void SetUrl(std::string url) { url_ = std::move(url); }
    long GetConnectTimeout() const { return connectMs_; }
    void SetConnectTimeout(long ms) { connectMs_ = ms; }
    long GetTotalTimeout() const { return totalMs_; }
    void SetTotalTimeout(long ms) { totalMs_ = ms; }
    // The body of the last transfer (empty before one); read after Request has returned.
    const std::string& GetResponseBody() const { return body_; }
    size_t GetResponseSize() const { return body_.size(); }
    // Moves the body out; the object's is left empty.
    std::string TakeResponse() { return std::exchange(body_, std::string()); }
    // The last response's HTTP status (0 when none came).
    long GetResponseCode() const { return status_; }
    // The last Perform ran without a libcurl error.
    bool IsSucceeded() const { return succeeded_; }
    const std::string& GetErrorText() const { return error_; }
    void SetErrText(std::string text) { error_ = std::move(text); }
    // libcurl's result of the last failed transfer, 0 when none failed.
    int GetCurlCode() const { return curlCode_; }

protected:
    // Adds what the request method needs to the prepared handle; false refuses the transfer.
    virtual bool PrepareRequest(const Libcurl& api, CURL* curl) = 0;
    // Whether the request sends a body, which then goes to no other host than the request's own.
    virtual bool SendsBody() const { return false; }
    // Takes a piece of the answer's body (a redirect's own body never comes here); false ends the
    // transfer as failed. Kept in the response body unless a request method keeps it elsewhere.
    virtual bool TakeBody(const char* data, size_t length);
    CURL* Handle() const { return curl_; }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    // Sees each response's header lines: its status and how many Location headers it has.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    bool Setup(const Libcurl& curl);
    // Runs one request of the handle to its end with libcurl's result (a CURLcode); false when it was
    // aborted.
    bool Transfer(const Libcurl& curl, int& result);
    // After a redirect's answer: the address to fetch next, or "" with the error text set.
    std::string NextHop(const Libcurl& curl, const std::string& current, int hop);

    std::string url_, certFile_;
    long connectMs_, totalMs_;
    long stallBytes_ = 0, stallSeconds_ = 0;
    int verbose_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;  // request header lines, freed with the object
    void* multi_ = nullptr;          // the transfer's own loop, so that Abort can wake it
    std::mutex multiLock_;           // guards multi_ against Abort from another thread
    std::atomic<bool> busy_{false}, performing_{false}, aborted_{false};
    size_t maxBody_ = kDefaultMaxBodySize;
    bool tooLarge_ = false, succeeded_ = false;
    std::string body_, error_;
    long hopStatus_ = 0;         // the status of the response whose headers are arriving
    int hopLocations_ = 0;       // and its number of Location headers
    bool hopRedirects_ = false;  // the answer of the current request is a redirect
    long status_ = 0;
    int curlCode_ = 0;
    char errorBuf_[256] = {};
};
