// libadv.so, the advert component. Its adverts are the advert page's own; the component opens the link
// of a clicked advert and tells the page what became of the click: the status "<id>:opened" when the
// browser was asked, "<id>:refused" when the link was no web address.

#include <string>

#include "AdvertiseMgr.h"

namespace {

class AdvertiseMgr final : public IBLLAdvertiseMgr {
public:
    void Reserved() override {}
    void AdClick(const wchar_t* link, const wchar_t* id, const wchar_t*) override {
        if (!program_ || !link) return;
        const bool opened = program_->OpenAdLink(link);
        const std::wstring status = std::wstring(id ? id : L"") + (opened ? L":opened" : L":refused");
        program_->OnAdStatus(status.c_str());
    }
    void Register(IBLLAdvertiseMgrInterface* program) override { program_ = program; }
    // The adverts come with the page and nothing is sent anywhere: the user plays no part here.
    void SetUserId(const wchar_t*) override {}

private:
    IBLLAdvertiseMgrInterface* program_ = nullptr;
};

AdvertiseMgr* g_manager = nullptr;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) IBLLAdvertiseMgr* getBLLAdvertiseMgrDLL() {
    if (!g_manager) g_manager = new AdvertiseMgr();
    return g_manager;
}

__attribute__((visibility("default"))) void releaseBLLAdvertiseMgrDLL() {
    delete g_manager;
    g_manager = nullptr;
}

__attribute__((visibility("default"))) IBLLAdvertiseMgr* getBLLAdvertiseMgrDLL2() {
    return getBLLAdvertiseMgrDLL();
}

__attribute__((visibility("default"))) void releaseBLLAdvertiseMgrDLL2() {}

}  // extern "C"
