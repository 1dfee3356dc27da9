#pragma once
// The plug-in host's small asynchronous HTTP client over libcurl's easy and multi interfaces.
//
// An AsyncHttpClient prepares one GET transfer and hands itself to a CurlMulti, the shared transfer
// loop; the loop drives every transfer on the one thread that runs CurlMulti::Run and, when a
// transfer ends, parses the response headers and calls the client's OnComplete with a Result.
// Every transfer verifies TLS peers and host names and gives up on a connection that cannot be made
// or that stalls (see kConnectTimeoutSeconds and the low-speed limits). A client is made only for an
// address that passes the program's address rule (net/AddressRule.h), and follows no redirect.

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace async_http_client {

// Time limits of every transfer: connecting, and a transfer slower than the limit for that long.
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kLowSpeedLimitBytes = 1;
constexpr long kLowSpeedTimeSeconds = 30;

class RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LibcurlRuntimeError : public RuntimeError {
public:
    LibcurlRuntimeError(const std::string& text, CURLcode code) : RuntimeError(text), m_code(code) {}
    CURLcode Code() const { return m_code; }

private:
    CURLcode m_code;
};

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct Response {
    std::string version;
    int32_t statusCode = -1;
    std::string statusText;
    std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
    std::string body;
    std::string location;
};

struct Result {
    std::unique_ptr<Response> response;
    CURLcode code = CURLE_OK;
};

using StringMap = std::map<std::string, std::string>;

std::string UrlEncode(const std::string& text);
std::string BuildQueryString(const StringMap& query);
std::string BuildRequestUrl(const std::string& baseUrl, const StringMap& query);
bool IsValidUrl(const std::string& url);
// Fills version, status and headers from the raw header text. When the text holds several responses
// (an interim "100 Continue" before the real one), the last status line counts.
void ParseResponseHeaders(const std::string& rawHeaders, Response& response);

namespace internal {
// Owns one libcurl easy handle and the buffer that libcurl writes its error texts into.
class CurlHandle {
public:
    CurlHandle();
    virtual ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;

    CURL* Get() const { return m_handle; }
    const char* ErrorText() const { return m_error; }

private:
    CURL* m_handle = nullptr;
    char m_error[CURL_ERROR_SIZE + 1] = {};
};
}  // namespace internal

class CurlClient {
public:
    explicit CurlClient(std::string baseUrl);
    const std::string& BaseUrl() const { return m_baseUrl; }

protected:
    // Sets an option; a refusal throws LibcurlRuntimeError with the handle's error text.
    template <typename T>
    void SetOption(CURLoption option, T value) {
        const CURLcode code = curl_easy_setopt(m_handle->Get(), option, value);
        if (code != CURLE_OK) throw LibcurlRuntimeError(m_handle->ErrorText(), code);
    }

    std::string m_baseUrl;
    std::unique_ptr<internal::CurlHandle> m_handle;
};

class CurlMulti;

class AsyncHttpClient : public CurlClient, public std::enable_shared_from_this<AsyncHttpClient> {
public:
    using DataFn = std::function<bool(const char* data, size_t length)>;
    using ProgressFn = std::function<void(int64_t now, int64_t total)>;
    using CompleteFn = std::function<void(const std::shared_ptr<AsyncHttpClient>&, const Result&)>;

    AsyncHttpClient(CurlMulti& multi, std::string baseUrl);
    virtual ~AsyncHttpClient();

    // GET with the query appended to the base address; the body is kept in the response.
    void Get(const StringMap& query, const StringMap& headers, ProgressFn onProgress);
    // GET of the base address; the body goes to onData, a false result of which ends the transfer.
    void Download(const StringMap& headers, DataFn onData, ProgressFn onProgress);

    // Called on the loop thread when the transfer has ended.
    void OnTransferDone(CURLcode code);
    CURL* EasyHandle() const { return m_handle->Get(); }

    CompleteFn OnComplete;

private:
    void StartTransfer(const StringMap& query, const StringMap& headers, DataFn onData,
                       ProgressFn onProgress);

    std::unique_ptr<Response> m_response;
    std::string m_rawHeaders;
    curl_slist* m_headerList = nullptr;
    DataFn m_onData;
    ProgressFn m_onProgress;
    CurlMulti& m_multi;
};

// The transfer loop shared by several clients. Add is called before the loop thread starts or from a
// callback on that thread; RequestStop may be called from any thread at any time, also before Run.
class CurlMulti {
public:
    CurlMulti();
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    void Add(const std::shared_ptr<AsyncHttpClient>& client);
    // Drives the transfers until none is left, a stop is requested or waiting fails. A stop requested
    // before Run is entered is kept: Run then returns at once.
    void Run();
    void RequestStop() { m_stop.store(true); }
    bool StopRequested() const { return m_stop.load(); }
    size_t TransferCount() const;

private:
    std::atomic<bool> m_stop{false};
    std::map<CURL*, std::shared_ptr<AsyncHttpClient>> m_clients;
    mutable std::mutex m_mutex;
    CURLM* m_multi = nullptr;
};

}  // namespace async_http_client
