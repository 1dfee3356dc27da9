#include "app/online/AdvertiseUI.h"

#include "common/ProgramModule.h"
#include "app/online/SWkeWebkit.h"
#include "encoding/TextCodec.h"
#include "process/OpenUrl.h"
#include "window/SingleExe.h"

bool CBLLAdvertiseUI::Load(const std::string& programFolder) {
    if (manager_) return true;
    if (!loader_.Load(programFolder.empty() ? ProgramFolder() : programFolder)) return false;
    manager_ = loader_.GetManager();
    if (manager_) manager_->Register(this);
    return manager_ != nullptr;
}

bool CBLLAdvertiseUI::BindAdClick(win::HWND) {
    if (!view_) return true;
    view_->SetPageFunctions({{"adClick",
                              [this](SOUI::SWkeWebkit&, const QVariantList& args) {
                                  OnAdClick(args.value(0).toString().toStdWString(),
                                            args.value(1).toString().toStdWString(),
                                            args.value(2).toString().toStdWString());
                                  return QVariant();
                              }}},
                            QString());
    return true;
}

// The status goes to the bar's window as a status record (20002) that carries it as its text; the bar
// hands it to the page as an argument, never as script. A status that does not fit the record whole is
// not sent.
void CBLLAdvertiseUI::OnAdStatus(const wchar_t* status) {
    if (!window_ || !status) return;
    CopyDataPayload record;
    record.code = kCopyDataAdvertStatus;
    if (!SetCopyDataWholeText(&record, WideToUtf16(status))) return;
    SendCopyData536(record, window_);
}

bool CBLLAdvertiseUI::OpenAdLink(const wchar_t* link) {
    return link && OpenUrlInBrowser(window_, link, std::wstring());
}

void CBLLAdvertiseUI::SetUserId(const std::wstring& userId) {
    if (manager_) manager_->SetUserId(userId.c_str());
}

void CBLLAdvertiseUI::OnAdClick(const std::wstring& link, const std::wstring& id, const std::wstring& place) {
    if (host_) host_->SupplyUserId(this);
    if (manager_ && !link.empty()) manager_->AdClick(link.c_str(), id.c_str(), place.c_str());
}
