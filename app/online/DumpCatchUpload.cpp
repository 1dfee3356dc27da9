/*
 * Serves both ends of crash reporting. In the program, Register arms the catcher with folder,
 * reporter and address, and g_armed lets the static UpdateFormFields reach the same manager until
 * Unregister. In the reporter, SetFormFields fills the form map first, then OnDumpCaught adds the
 * exception text, posts the map and shows the outcome.
 */
#include "app/online/DumpCatchUpload.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "app/account/AccountComponent.h"
#include "app/account/ServiceAddress.h"
#include "app/online/AppSwitches.h"
#include "app/online/CatchHelperLoader.h"
#include "app/online/http/CurlHttpPost.h"
#include "registry/DataFolder.h"
#include "system/SysInfo.h"
#include "text/TextConvert.h"
#include "text/UrlCoding.h"

namespace {

// The manager of the catcher armed by Register, until Unregister.
std::atomic<IBLLDumpCatchMgr*> g_armed{nullptr};

// The answer as plain text to show: up to its first NUL, at most the cap, control characters but line
// breaks and tabs as "?".
std::string ShownText(const std::string& answer) {
    // Without a NUL, find gives npos and the cap wins: 3000 bytes are cut to 1024, while a NUL at
    // 10 leaves 10.
    std::string text = answer.substr(0, std::min(answer.find('\0'), CBLLDumpCatchUpload::kMaxShownAnswer));
    for (char& c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) c = '?';
    return text;
}

}  // namespace

std::string FormatExceptionText(unsigned code, unsigned flags, const std::string& systemName,
                                unsigned long long address, unsigned parameterCount) {
    char line[512];
    const int n = snprintf(line, sizeof line,
                           "ExceptionCode:0x%08x,ExceptionFlags:0x%08x,SysName:%s,ExceptionAddress:0x%016llX,"
                           "NumberParameters:0x%08x\n\n\n",
                           code, flags, systemName.c_str(), address, parameterCount);
    // snprintf returns the length it needed, so 511 still fits beside the terminator, and 512 or
    // more means a cut line, for which empty text is returned.
    return n > 0 && static_cast<size_t>(n) < sizeof line ? std::string(line, static_cast<size_t>(n))
                                                         : std::string();
}

std::string CBLLDumpCatchUpload::ReportAddress(const std::wstring& crashBase) {
    if (crashBase.empty()) return {};
    std::string url = WideToUtf8(crashBase);
    // Bases ending in "crash" and "crash/" both give "crash/DoLoadLog.php".
    if (url.back() != '/') url += '/';
    return url + "DoLoadLog.php";
}

bool CBLLDumpCatchUpload::Register(CCatchHelperDll& catcher, const std::string& programFolder,
                                   const std::wstring& configIni) {
    IBLLDumpCatchMgrExport* exported = catcher.GetInterface();
    IBLLDumpCatchMgr* manager = exported ? exported->GetManager() : nullptr;
    const std::string data = DataFolder();
    if (!manager || data.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(data, ec);  // the catcher makes crash/ inside it

    AccountComponent& account = GetAccountComponent();
    // Stays empty when the switch is off or there are no settings; the catcher is armed all the
    // same, just without an address.
    std::string url;
    if (IsAppSwitchOn(kCrashReportSwitch, configIni) && account.Settings())
        url = ReportAddress(GetServiceAddress(*account.Settings(), service_key::kCrash));
    const std::string crashFolder = data + "/crash";
    const std::string reporter = programFolder + "/" + kReporterName;
    DumpCatchSetup setup;
    // These pointers refer to local strings, which must stay alive until Arm has returned.
    setup.crashFolder = crashFolder.c_str();
    setup.reporter = reporter.c_str();
    setup.uploadUrl = url.c_str();
    if (!manager->Arm(setup)) return false;
    // Must be set before the next call, which does nothing while no manager is armed.
    g_armed = manager;
    UpdateFormFields();
    return true;
}

// Each missing service contributes an empty text, so the three fields are handed over together
// every time.
void CBLLDumpCatchUpload::UpdateFormFields() {
    IBLLDumpCatchMgr* manager = g_armed.load();
    if (!manager) return;
    AccountComponent& account = GetAccountComponent();
    const std::wstring version =
        account.Settings() ? account.Settings()->GetValue(L"version").value_or(L"") : L"";
    const std::wstring uid = account.User() ? account.User()->GetUserId() : L"";
    const std::wstring mcode = account.Product() ? account.Product()->GetMachineId() : L"";
    manager->SetFormFields(WideToUtf8(version).c_str(), WideToUtf8(uid).c_str(), WideToUtf8(mcode).c_str());
}

void CBLLDumpCatchUpload::Unregister(CCatchHelperDll& catcher) {
    // Cleared before Disarm, so that a later UpdateFormFields finds no manager to call.
    g_armed = nullptr;
    if (IBLLDumpCatchMgrExport* exported = catcher.GetInterface())
        if (IBLLDumpCatchMgr* manager = exported->GetManager()) manager->Disarm();
}

void CBLLDumpCatchUpload::SetFormFields(const char* vform, const char* uid, const char* mcode) {
    fields_["vform"] = vform ? vform : "";
    fields_["uid"] = uid ? uid : "";
    fields_["mcode"] = mcode ? mcode : "";
}

int CBLLDumpCatchUpload::OnDumpCaught(DumpExceptionPointers* info, const char* text) {
    // fetch_add returns the earlier count: the first call sees 0 and goes on, later ones see 1 or
    // more and leave.
    if (calls_.fetch_add(1) > 0) return 1;
    // The cut comes before the exception line is appended, so a long text cannot push that line
    // out.
    std::string exception = text ? std::string(text).substr(0, kMaxExceptionText) : std::string();
    if (info && info->record) {
        const DumpExceptionRecord& r = *info->record;
        exception += FormatExceptionText(r.code, r.flags, WideToUtf8(CSysInfo::GetOsDisplayName()), r.address,
                                         r.parameterCount);
    }
    fields_["exception"] = exception;

    CCurlHttpPost post(url_, "", kConnectTimeoutMs, kTotalTimeoutMs, 0);
    post.SetMaxBodySize(64 << 10);
    post.SetPostFields(BuildQueryString(fields_, true));
    // An empty address skips the request and ends in the failure branch.
    const bool sent = !url_.empty() && post.Request();
    const long status = post.GetResponseCode();
    if (sent && status >= 200 && status < 300) {
        if (show_) show_("提示", ShownText(post.GetResponseBody()));
    } else if (show_) {
        // A completed request with status 404 shows "HTTP 404"; one that failed to complete shows
        // the transfer's own error text.
        show_("错误", sent ? "HTTP " + std::to_string(status) : post.GetErrorText());
    }
    return 1;
}
