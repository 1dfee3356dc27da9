#include "app/online/AdvertiseUI.h"

#include "app/online/ProgramFolder.h"
#include "app/online/SWkeWebkit.h"
#include "process/OpenUrl.h"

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

void CBLLAdvertiseUI::OnAdStatus(const wchar_t* status) {
    if (view_ && status) view_->CallPageFunction("adStatus", {QString::fromWCharArray(status)});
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
