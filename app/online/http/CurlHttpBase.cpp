#include "CurlHttpBase.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>

#include "Libcurl.h"
#include "net/AddressRule.h"

namespace {
constexpr long kMaxRedirects = 5;
constexpr int kPollMs = 50;  // how long one wait for network activity lasts at most

bool IsHttps(const std::string& url) {
    return strncasecmp(url.c_str(), "https://", 8) == 0;
}

// `location` read against `base` as libcurl reads it when it follows; empty when it cannot be read.
std::string ResolveLocation(const Libcurl& api, const char* base, const std::string& location) {
    CURLU* url = api.url();
    if (!url) return {};
    char* text = nullptr;
    std::string resolved;
    if (api.url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        api.url_set(url, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
        api.url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK)
        resolved = text;
    if (text) api.free(text);
    api.url_cleanup(url);
    return resolved;
}
}  // namespace

void CCurlHttpBase::GlobalInit() {
    LoadLibcurl();
}

CCurlHttpBase::CCurlHttpBase(std::string url, std::string certFile, long connectTimeoutMs,
                             long totalTimeoutMs, int verbose)
    : url_(std::move(url)),
      certFile_(std::move(certFile)),
      connectMs_(connectTimeoutMs),
      totalMs_(totalTimeoutMs),
      verbose_(verbose) {
    GlobalInit();
}

// A handle or a header list exists only where the library was loaded.
CCurlHttpBase::~CCurlHttpBase() {
    if (curl_) LoadLibcurl()->easy_cleanup(curl_);
    if (headers_) LoadLibcurl()->slist_free_all(headers_);
}

bool CCurlHttpBase::AddHeader(const char* line) {
    const Libcurl* curl = LoadLibcurl();
    curl_slist* grown = curl ? curl->slist_append(headers_, line) : nullptr;
    if (!grown) return false;
    headers_ = grown;
    return true;
}

bool CCurlHttpBase::Request() {
    busy_ = true;
    bool ok = Perform();
    busy_ = false;
    return ok;
}

void CCurlHttpBase::Abort() {
    aborted_ = true;
    std::lock_guard lock(multiLock_);
    if (multi_) LoadLibcurl()->multi_wakeup(static_cast<CURLM*>(multi_));
}

size_t CCurlHttpBase::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CCurlHttpBase*>(self);
    const size_t n = size * count;
    if (me->aborted_ || n > me->maxBody_ - me->body_.size()) {
        me->tooLarge_ = !me->aborted_;
        return 0;  // ends the transfer with a write error
    }
    me->body_.append(data, n);
    return n;
}

size_t CCurlHttpBase::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CCurlHttpBase*>(self);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        const size_t blank = line.find(' ');
        me->hopStatus_ =
            blank == std::string_view::npos ? 0 : std::strtol(line.data() + blank + 1, nullptr, 10);
        me->hopLocation_.clear();
    } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        line.remove_prefix(9);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        me->hopLocation_ = line;
    } else if (line.empty() && me->hopStatus_ >= 300 && me->hopStatus_ < 400 && !me->hopLocation_.empty()) {
        // The end of a redirect's headers: libcurl goes on to the new address once this returns.
        const Libcurl* curl = LoadLibcurl();
        if (!curl || !me->IsRedirectAccepted(*curl)) return 0;  // ends the transfer with a write error
    }
    return n;
}

bool CCurlHttpBase::IsRedirectAccepted(const Libcurl& curl) {
    char* current = nullptr;
    if (curl.easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current)
        current = url_.data();
    const std::string next = ResolveLocation(curl, current, hopLocation_);
    if (!next.empty() && IsAcceptedRedirect(current, next, SendsBody())) return true;
    refusedHop_ = next.empty() ? hopLocation_ : next;
    return false;
}

bool CCurlHttpBase::Setup(const Libcurl& curl) {
    if (!curl_) curl_ = curl.easy_init();
    if (!curl_) return false;
    curl.easy_reset(curl_);
    CURL* c = curl_;
    errorBuf_[0] = 0;
    bool ok = curl.easy_setopt(c, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuf_) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(url_) ? "https" : "http,https") ==
                  CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, &CCurlHttpBase::OnBody) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_WRITEDATA, this) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_HEADERFUNCTION, &CCurlHttpBase::OnHeader) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_HEADERDATA, this) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_VERBOSE, verbose_ ? 1L : 0L) == CURLE_OK;
    if (ok && !certFile_.empty()) ok = curl.easy_setopt(c, CURLOPT_CAINFO, certFile_.c_str()) == CURLE_OK;
    if (ok && connectMs_ > 0) ok = curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectMs_) == CURLE_OK;
    if (ok && totalMs_ > 0) ok = curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, totalMs_) == CURLE_OK;
    if (ok && stallSeconds_ > 0)
        ok = curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, stallBytes_) == CURLE_OK &&
             curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds_) == CURLE_OK;
    if (ok && !headers_) ok = AddHeader("Connection: keep-alive") && AddHeader("Cache-Control: no-cache");
    if (ok) ok = curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
    return ok && PrepareRequest(curl, c);
}

bool CCurlHttpBase::Perform() {
    if (performing_.exchange(true)) {
        error_ = "a transfer of this request is already running";
        return false;
    }
    body_.clear();
    error_.clear();
    status_ = 0;
    curlCode_ = 0;
    tooLarge_ = succeeded_ = false;
    hopStatus_ = 0;
    hopLocation_.clear();
    refusedHop_.clear();
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
    } done{performing_};
    if (aborted_) {
        error_ = "aborted";
        return false;
    }
    if (!IsAcceptedServiceAddress(url_)) {
        error_ = "the address is refused: only https, or http to the loopback host, is fetched";
        return false;
    }
    const Libcurl* curl = LoadLibcurl();
    if (!curl) {
        error_ = "libcurl could not be loaded";
        return false;
    }
    if (!Setup(*curl)) {
        error_ = "the request could not be prepared";
        return false;
    }

    CURLM* multi = curl->multi_init();
    if (!multi) {
        error_ = "out of memory";
        return false;
    }
    curl->multi_add_handle(multi, curl_);
    {
        std::lock_guard lock(multiLock_);
        multi_ = multi;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished && !aborted_) {
        int running = 0;
        if (curl->multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* m = curl->multi_info_read(multi, &queued))
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                finished = true;
            }
        if (!finished && running == 0) finished = true;  // ended without a message: nothing more to do
        if (!finished) curl->multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    {
        std::lock_guard lock(multiLock_);
        multi_ = nullptr;
    }
    curl->multi_remove_handle(multi, curl_);
    curl->multi_cleanup(multi);
    curl->easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);

    if (aborted_ && !finished) {
        error_ = "aborted";
        return false;
    }
    if (result != CURLE_OK) {
        curlCode_ = result;
        if (!refusedHop_.empty())
            error_ = "the redirect to " + refusedHop_ + " is refused";
        else
            error_ = tooLarge_ ? "the response is larger than allowed"
                               : (errorBuf_[0] ? errorBuf_ : curl->easy_strerror(result));
        return false;
    }
    succeeded_ = true;
    return true;
}
