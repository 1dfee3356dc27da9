/*
 * Runs GET transfers on libcurl's multi interface and turns their raw output into Response
 * objects. A client checks its address and sets the fixed options when built; Get or Download adds
 * the request's own options and puts the client into the CurlMulti, which shares ownership until
 * the transfer ends. Run drives the transfers, and the callbacks collect body and header text in
 * the client. At the end OnTransferDone parses the headers and passes the Result to OnComplete, so
 * that must be set before the loop can finish the transfer.
 */
#include "async_http_client/AsyncHttpClient.h"

#include <cctype>
#include <regex>
#include <sstream>

#include "net/AddressRule.h"

namespace async_http_client {
namespace {

// Serves both the body and the raw headers. Returning the full byte count tells libcurl that
// everything was taken; another count would end the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* userData) {
    static_cast<std::string*>(userData)->append(data, size * count);
    return size * count;
}

size_t CallDataFn(char* data, size_t size, size_t count, void* userData) {
    const auto& onData = *static_cast<AsyncHttpClient::DataFn*>(userData);
    // Returning 0 for a non-empty block makes libcurl stop with a write error, which is how a
    // false result from onData ends the download.
    return onData(data, size * count) ? size * count : 0;
}

int CallProgressFn(void* userData, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
                   curl_off_t upNow) {
    const auto& onProgress = *static_cast<AsyncHttpClient::ProgressFn*>(userData);
    // A direction is reported only while its two numbers differ, download first. At 100 of 100
    // bytes with no upload there is no call, so completion must be taken from OnComplete.
    if (downNow != downTotal) {
        onProgress(downNow, downTotal);
    } else if (upNow != upTotal) {
        onProgress(upNow, upTotal);
    }
    // A nonzero value would abort the transfer.
    return 0;
}

void ParseStatusLine(const std::string& line, Response& response) {
    std::istringstream fields(line);
    fields >> response.version;
    int32_t status = 0;
    // "HTTP/1.1 404 Not Found" gives version "HTTP/1.1" and status 404; getline takes the rest
    // because the text may hold several words. An unreadable number gives 0, while -1 remains when
    // there was no status line at all.
    if (fields >> status) {
        response.statusCode = status;
        std::string rest;
        std::getline(fields, rest);
        response.statusText = rest;
    } else {
        response.statusCode = 0;
    }
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
        // undefined.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

std::string UrlEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The 0x80 test keeps the result independent of the locale, in which isalnum may accept
        // higher bytes.
        if (std::isalnum(u) != 0 && u < 0x80) {
            out += c;
        } else if (std::string_view("!'()*-._~").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            // The high four bits come first: byte 0xC3 gives 12 and 3, so "%C3".
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

std::string BuildQueryString(const StringMap& query) {
    std::string out;
    for (const auto& [key, value] : query) {
        if (!out.empty()) out += '&';
        // Only the value is encoded, so a key must already be fit for a URL. The pairs a=1 and
        // b="x y" give "a=1&b=x%20y".
        out += key + "=" + UrlEncode(value);
    }
    return out;
}

std::string BuildRequestUrl(const std::string& baseUrl, const StringMap& query) {
    if (query.empty()) return baseUrl;
    static const std::regex kHasQuery("[^?]+\\?.*");
    const bool hasQuery = std::regex_match(baseUrl, kHasQuery);
    return baseUrl + (hasQuery ? "&" : "?") + BuildQueryString(query);
}

bool IsValidUrl(const std::string& url) {
    if (url.empty()) return false;
    // Only the last character is examined, so a "?" or "%" further inside is accepted.
    return std::string_view("\n\r\t ?#&%").find(url.back()) == std::string_view::npos;
}

void ParseResponseHeaders(const std::string& rawHeaders, Response& response) {
    // A transfer may deliver interim responses (100 Continue) and, in principle, several header
    // blocks; the last block that starts with a status line is the response.
    size_t start = 0;
    // Each step lands on the start of a line. With "HTTP/1.1 100 Continue", its line end and a
    // blank line in front, the second status line begins at offset 25, and start ends there.
    for (size_t pos = 0; pos < rawHeaders.size();) {
        if (rawHeaders.compare(pos, 5, "HTTP/") == 0) start = pos;
        const size_t eol = rawHeaders.find('\n', pos);
        if (eol == std::string::npos) break;
        pos = eol + 1;
    }
    std::istringstream lines(rawHeaders.substr(start));
    std::string line;
    if (!std::getline(lines, line)) return;
    ParseStatusLine(line, response);
    while (std::getline(lines, line)) {
        // getline removes only the "\n", so the blank line that closes the headers reads as "\r".
        if (line == "\r") break;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 2);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        // The copy into location must come before value is moved into the map. The multimap keeps
        // repeated names as separate entries.
        if (name == "Location" || name == "location") response.location = value;
        response.headers.emplace(std::move(name), std::move(value));
    }
}

namespace internal {

CurlHandle::CurlHandle() {
    m_handle = curl_easy_init();
    if (m_handle == nullptr) throw RuntimeError("Error when trying to curl_easy_init() a handle");
    // libcurl keeps the pointer to this buffer, so it must live as long as the handle.
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_error);
}

CurlHandle::~CurlHandle() {
    curl_easy_cleanup(m_handle);
}

}  // namespace internal

CurlClient::CurlClient(std::string baseUrl)
    : m_baseUrl(std::move(baseUrl)), m_handle(std::make_unique<internal::CurlHandle>()) {
    if (!IsValidUrl(m_baseUrl)) throw RuntimeError("Error Invalid url!");
    // Only https, or http to the loopback host, is fetched; redirects are not followed at all.
    if (!IsAcceptedServiceAddress(m_baseUrl)) throw RuntimeError("Error refused url!");
    SetOption(CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(CURLOPT_FOLLOWLOCATION, 0L);
    // Packages are code that the host loads: the peer must prove who it is.
    SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the requested host.
    SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
    SetOption(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // A transfer below 1 byte per second for 30 seconds is ended. No total limit is set here, so a
    // large package may take long as long as data flows.
    SetOption(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
    SetOption(CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    SetOption(CURLOPT_NOSIGNAL, 1L);
    // "*" bypasses the proxy for every host, so a loopback address is reached directly even when
    // the environment names a proxy.
    if (IsLoopbackAddress(m_baseUrl)) SetOption(CURLOPT_NOPROXY, "*");
}

AsyncHttpClient::AsyncHttpClient(CurlMulti& multi, std::string baseUrl)
    : CurlClient(std::move(baseUrl)), m_response(std::make_unique<Response>()), m_multi(multi) {}

AsyncHttpClient::~AsyncHttpClient() {
    // libcurl does not copy the header list, so it is freed only here and not after StartTransfer.
    curl_slist_free_all(m_headerList);
}

void AsyncHttpClient::Get(const StringMap& query, const StringMap& headers, ProgressFn onProgress) {
    StartTransfer(query, headers, DataFn(), std::move(onProgress));
}

void AsyncHttpClient::Download(const StringMap& headers, DataFn onData, ProgressFn onProgress) {
    StartTransfer(StringMap(), headers, std::move(onData), std::move(onProgress));
}

void AsyncHttpClient::StartTransfer(const StringMap& query, const StringMap& headers, DataFn onData,
                                    ProgressFn onProgress) {
    // The callbacks are moved into members first, because libcurl is given the addresses of these
    // members and uses them during the transfer.
    m_onData = std::move(onData);
    m_onProgress = std::move(onProgress);
    for (const auto& [name, value] : headers) {
        // On failure the old list is still held by m_headerList, and the destructor frees it.
        curl_slist* list = curl_slist_append(m_headerList, (name + ": " + value).c_str());
        if (list == nullptr) throw RuntimeError("Error when trying to append a header");
        m_headerList = list;
    }
    const std::string url = BuildRequestUrl(m_baseUrl, query);
    SetOption(CURLOPT_URL, url.c_str());
    SetOption(CURLOPT_HTTPHEADER, m_headerList);
    if (!m_onData) {
        SetOption(CURLOPT_WRITEFUNCTION, &AppendToString);
        SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&m_response->body));
    } else {
        SetOption(CURLOPT_WRITEFUNCTION, &CallDataFn);
        SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&m_onData));
    }
    SetOption(CURLOPT_HEADERFUNCTION, &AppendToString);
    SetOption(CURLOPT_HEADERDATA, static_cast<void*>(&m_rawHeaders));
    if (m_onProgress) {
        SetOption(CURLOPT_NOPROGRESS, 0L);
        SetOption(CURLOPT_XFERINFOFUNCTION, &CallProgressFn);
        SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(&m_onProgress));
    }
    // shared_from_this requires that a shared_ptr already owns the client.
    m_multi.Add(shared_from_this());
}

void AsyncHttpClient::OnTransferDone(CURLcode code) {
    ParseResponseHeaders(m_rawHeaders, *m_response);
    Result result;
    // The response is moved out, so a client serves one transfer. The Result is local, and
    // OnComplete must take what it needs before returning.
    result.response = std::move(m_response);
    result.code = code;
    if (OnComplete) OnComplete(shared_from_this(), result);
}

CurlMulti::CurlMulti() {
    m_multi = curl_multi_init();
    if (m_multi == nullptr) throw RuntimeError("Error when trying to curl_multi_init() a handle");
}

CurlMulti::~CurlMulti() {
    // Handles still in the loop are taken out before the multi handle and the clients go.
    for (const auto& entry : m_clients) curl_multi_remove_handle(m_multi, entry.first);
    curl_multi_cleanup(m_multi);
}

void CurlMulti::Add(const std::shared_ptr<AsyncHttpClient>& client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    curl_multi_add_handle(m_multi, client->EasyHandle());
    m_clients.emplace(client->EasyHandle(), client);
}

size_t CurlMulti::TransferCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients.size();
}

void CurlMulti::Run() {
    int running = 0;
    curl_multi_perform(m_multi, &running);
    while (!m_stop.load()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_clients.empty()) break;
        }
        // The wait lasts at most 100 ms, which bounds how long a stop request goes unnoticed while
        // the transfers are idle.
        if (curl_multi_wait(m_multi, nullptr, 0, 100, nullptr) != CURLM_OK) break;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            // The message is invalid once its handle is removed, so handle and result are copied
            // first.
            const CURLcode code = message->data.result;
            curl_multi_remove_handle(m_multi, easy);
            std::shared_ptr<AsyncHttpClient> client;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto it = m_clients.find(easy);
                if (it != m_clients.end()) client = it->second;
            }
            // Called without the lock, because OnComplete may call Add, which takes the same
            // mutex.
            if (client) client->OnTransferDone(code);
            std::lock_guard<std::mutex> lock(m_mutex);
            // Erasing after the callback keeps the client counted while OnComplete runs. The local
            // client is released after the lock, so its destructor does not run under the mutex.
            m_clients.erase(easy);
        }
    }
}

}  // namespace async_http_client
