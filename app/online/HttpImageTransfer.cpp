/*
 * Adapts the online services' HTTP query to the transfer interface of the image control. Each
 * transfer owns one query, built with the address and both time limits, and passes request, abort
 * and body straight through to it.
 */
#include "app/online/HttpImageTransfer.h"

#include "app/online/http/CurlHttpQuery.h"

namespace {

class HttpImageTransfer : public SOUI::IImageTransfer {
public:
    HttpImageTransfer(const std::string& url, long connectMs, long totalMs)
        : query_(url, "", connectMs, totalMs, 0) {}
    bool Request() override { return query_.Request(); }
    void Abort() override { query_.Abort(); }
    const std::string& GetResponseBody() const override { return query_.GetResponseBody(); }

private:
    CCurlHttpQuery query_;
};

}  // namespace

std::unique_ptr<SOUI::IImageTransfer> MakeHttpImageTransfer(const std::string& url, long connectMs,
                                                            long totalMs) {
    return std::make_unique<HttpImageTransfer>(url, connectMs, totalMs);
}
