/*
 * Runs an HTTP request as a chain of single libcurl transfers and decides between them whether a
 * redirect may be followed. Perform checks the address, has Setup prepare the handle, then calls
 * Transfer once per hop. Meanwhile OnHeader judges from the headers whether the answer redirects,
 * and OnBody uses that verdict to drop or keep the body. NextHop turns a redirect into the next
 * address or ends the chain with an error text. The hop fields belong to the thread inside
 * Perform; Abort shares only the atomic flag and multi_, the latter under multiLock_.
 */
#include "CurlHttpBase.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "Libcurl.h"
#include "net/AddressRule.h"

namespace {
constexpr int kPollMs = 50;  // how long one wait for network activity lasts at most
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
    // The result is not looked at here: a library that cannot be loaded shows up as a failed
    // Perform.
    GlobalInit();
}

// A handle or a header list exists only where the library was loaded.
CCurlHttpBase::~CCurlHttpBase() {
    // The handle goes first because it still points at the header list, which libcurl does not
    // copy.
    if (curl_) LoadLibcurl()->easy_cleanup(curl_);
    if (headers_) LoadLibcurl()->slist_free_all(headers_);
}

bool CCurlHttpBase::AddHeader(const char* line) {
    const Libcurl* curl = LoadLibcurl();
    // On failure slist_append returns null and leaves the old list intact, so headers_ is replaced
    // only after success; assigning the result directly would lose the lines already added.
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
    // The flag is set before multi_ is looked at: a Transfer that has not published its loop yet
    // sees the flag in its while condition, and one already waiting is woken.
    aborted_ = true;
    std::lock_guard lock(multiLock_);
    if (multi_) LoadLibcurl()->multi_wakeup(static_cast<CURLM*>(multi_));
}

bool CCurlHttpBase::TakeBody(const char* data, size_t length) {
    // Comparing with the room left avoids a sum that could overflow. With a limit of 10 and 8
    // bytes kept, a piece of 3 exceeds the 2 left and is refused whole.
    if (length > maxBody_ - body_.size()) {
        tooLarge_ = true;
        return false;
    }
    body_.append(data, length);
    return true;
}

size_t CCurlHttpBase::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CCurlHttpBase*>(self);
    const size_t n = size * count;
    if (me->aborted_) return 0;       // ends the transfer with a write error
    if (me->hopRedirects_) return n;  // the page that a redirect carries is not the answer
    return me->TakeBody(data, n) ? n : 0;
}

size_t CCurlHttpBase::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<CCurlHttpBase*>(self);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // One transfer can bring several header blocks, such as an interim 100 before the final
    // answer, so a status line starts the count afresh. "HTTP/1.1 302 Found" gives 302.
    if (line.substr(0, 5) == "HTTP/") {
        const size_t blank = line.find(' ');
        me->hopStatus_ =
            blank == std::string_view::npos ? 0 : std::strtol(line.data() + blank + 1, nullptr, 10);
        me->hopLocations_ = 0;
    } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        ++me->hopLocations_;
    } else if (line.empty()) {
        // The blank line ends the headers and comes before the body, so OnBody already knows the
        // verdict. A 304 without a Location is therefore an ordinary answer.
        me->hopRedirects_ = me->hopStatus_ >= 300 && me->hopStatus_ < 400 && me->hopLocations_ > 0;
    }
    return n;
}

std::string CCurlHttpBase::NextHop(const Libcurl& curl, const std::string& current, int hop) {
    // libcurl takes the first of several Location headers; a check of another would be a check of
    // an address that is not fetched. Such an answer is refused whole.
    if (hopLocations_ > 1) {
        error_ = "the redirect from " + current + " is refused: its answer names more than one address";
        return {};
    }
    char* next = nullptr;
    if (curl.easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next || !*next) {
        error_ = "the redirect from " + current + " is refused: its address cannot be read";
        return {};
    }
    // SendsBody is asked of the request as a whole, so the rule for bodies applies even where a
    // 303 would drop the body below.
    if (!IsAcceptedRedirect(current, next, SendsBody())) {
        error_ = std::string("the redirect to ") + next + " is refused";
        return {};
    }
    // Hop 0 is the request's own address, so hops 0 to 4 may each lead on and hop 5 may not: at
    // most six requests for five redirects.
    if (hop >= kMaxRedirects) {
        error_ = "the redirect to " + std::string(next) + " is refused: more than " +
                 std::to_string(kMaxRedirects) + " redirects";
        return {};
    }
    // As browsers do, these three fetch the new address without the request's body.
    if (hopStatus_ == 301 || hopStatus_ == 302 || hopStatus_ == 303)
        curl.easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return next;
}

bool CCurlHttpBase::Setup(const Libcurl& curl) {
    if (!curl_) curl_ = curl.easy_init();
    if (!curl_) return false;
    // The reset drops options left by an earlier transfer, such as the GET that NextHop may have
    // set, so everything is set again below.
    curl.easy_reset(curl_);
    CURL* c = curl_;
    errorBuf_[0] = 0;
    bool ok = curl.easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuf_) == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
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
    if (ok && stallSeconds_ > 0)
        ok = curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, stallBytes_) == CURLE_OK &&
             curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds_) == CURLE_OK;
    if (ok && !headers_) ok = AddHeader("Connection: keep-alive") && AddHeader("Cache-Control: no-cache");
    if (ok) ok = curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
    // Runs last, so the request method's options are applied on top of the common ones.
    return ok && PrepareRequest(curl, c);
}

bool CCurlHttpBase::Transfer(const Libcurl& curl, int& result) {
    CURLM* multi = curl.multi_init();
    if (!multi) {
        result = CURLE_OUT_OF_MEMORY;
        return true;
    }
    curl.multi_add_handle(multi, curl_);
    {
        std::lock_guard lock(multiLock_);
        multi_ = multi;
    }
    result = CURLE_OK;
    bool finished = false;
    while (!finished && !aborted_) {
        int running = 0;
        if (curl.multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* m = curl.multi_info_read(multi, &queued))
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                finished = true;
            }
        if (!finished && running == 0) finished = true;  // ended without a message: nothing more to do
        if (!finished) curl.multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    {
        // multi_ is withdrawn under the lock before the loop is destroyed; otherwise Abort could
        // wake a loop that is already freed.
        std::lock_guard lock(multiLock_);
        multi_ = nullptr;
    }
    curl.multi_remove_handle(multi, curl_);
    curl.multi_cleanup(multi);
    // A transfer that finished keeps its result even if Abort came in the same turn. A
    // multi_perform failure without an abort also returns true, so that the caller reads the error
    // in result.
    return finished || !aborted_;
}

bool CCurlHttpBase::Perform() {
    // Taken before the fields are cleared, so that a second call cannot wipe the body and status
    // of the transfer in progress.
    if (performing_.exchange(true)) {
        error_ = "a transfer of this request is already running";
        return false;
    }
    body_.clear();
    error_.clear();
    status_ = 0;
    curlCode_ = 0;
    tooLarge_ = succeeded_ = false;
    // Clears the flag on every return below. It is created only after the flag was won, so the
    // refused call above does not release the other's.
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

    // One request per hop; the total time-out bounds them all together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs_);
    std::string current = url_;
    for (int hop = 0;; ++hop) {
        body_.clear();
        hopStatus_ = 0;
        hopLocations_ = 0;
        hopRedirects_ = false;
        // With a total of 3000 ms and 1200 used by earlier hops, 1800 are left. Once the time is
        // used up, the value is raised to 1 below, since libcurl takes 0 as no time-out.
        const long leftMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        // NOPROXY "*" keeps this hop off any proxy; null lets the environment's settings apply again.
        if (curl->easy_setopt(curl_, CURLOPT_URL, current.c_str()) != CURLE_OK ||
            curl->easy_setopt(curl_, CURLOPT_NOPROXY, IsLoopbackAddress(current) ? "*" : nullptr) !=
                CURLE_OK ||
            (totalMs_ > 0 &&
             curl->easy_setopt(curl_, CURLOPT_TIMEOUT_MS, std::max(leftMs, 1L)) != CURLE_OK)) {
            error_ = "the request could not be prepared";
            return false;
        }
        int result = CURLE_OK;
        if (!Transfer(*curl, result)) {
            error_ = "aborted";
            return false;
        }
        // Read before the result is judged, so a transfer that broke off after its headers still
        // reports its status.
        curl->easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status_);
        if (result != CURLE_OK) {
            curlCode_ = result;
            error_ = tooLarge_
                         ? "the response is larger than allowed"
                         : (errorBuf_[0] ? errorBuf_ : curl->easy_strerror(static_cast<CURLcode>(result)));
            return false;
        }
        if (!hopRedirects_) break;
        current = NextHop(*curl, current, hop);
        // A refused redirect leaves curlCode_ at 0 and status_ at the redirect's own status; only
        // the error text tells why.
        if (current.empty()) return false;
    }
    succeeded_ = true;
    return true;
}
