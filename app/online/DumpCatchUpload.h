// The crash-report uploader. In the program it arms the crash catcher at start (Register): the report
// folder crash/ in the data folder, the crash-report program beside the program, the upload address
// when the crash service is configured and the switch "crash_report" is on, and the report's form
// fields (version, user id, installation id), handed over again after every change of the sign-in
// state (UpdateFormFields), since the catcher's handler may read nothing but what it holds already.
// In the crash-report program, which the catcher starts
// after a crash, OnDumpCaught posts the report once: a form POST, every value percent-encoded, over
// https (or http to the loopback host) with time limits and a cap on the answer; the answer is shown,
// as plain text cut at 1 KiB under "提示" when the status is 2xx, else the failure under "错误".
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "app/online/catchhelper/DumpCatch.h"

class CCatchHelperDll;

class CBLLDumpCatchUpload : public CDumpCatchObserverBase {
public:
    // Shows the answer: a caption and a text.
    using ShowAnswer = std::function<void(const std::string& caption, const std::string& text)>;
    static constexpr long kConnectTimeoutMs = 10000;
    static constexpr long kTotalTimeoutMs = 20000;
    static constexpr size_t kMaxExceptionText = 512 << 10;
    static constexpr size_t kMaxShownAnswer = 1024;
    static constexpr const char* kReporterName = "CrashReport";

    CBLLDumpCatchUpload() = default;
    // The reporter's side: posts to `url`, shows through `show`.
    CBLLDumpCatchUpload(std::string url, ShowAnswer show) : url_(std::move(url)), show_(std::move(show)) {}
    virtual ~CBLLDumpCatchUpload() = default;

    // The program's side: arms a loaded catcher; false when there is none or it cannot write reports.
    // `configIni` is the settings file whose switch is read.
    bool Register(CCatchHelperDll& catcher, const std::string& programFolder, const std::wstring& configIni);
    // The program's normal end: the catcher's handlers go, an unused report file with them.
    void Unregister(CCatchHelperDll& catcher);
    // Hands the armed catcher the account component's present version, user id and installation id,
    // which a report of a crash from now on carries; nothing when no catcher is armed. The program
    // calls it whenever the signed-in user may have changed. UI thread.
    static void UpdateFormFields();

    // Posts the report (first call only) and shows the answer; always 1.
    int OnDumpCaught(DumpExceptionPointers* info, const char* text) override;
    void SetFormFields(const char* vform, const char* uid, const char* mcode);

    // The address a report goes to: "DoLoadLog.php" below the crash service's base; empty when the
    // service is off.
    static std::string ReportAddress(const std::wstring& crashBase);

private:
    std::string url_;
    ShowAnswer show_;
    std::atomic<int> calls_{0};
    std::map<std::string, std::string> fields_;
};

// The exception line of a report.
std::string FormatExceptionText(unsigned code, unsigned flags, const std::string& systemName,
                                unsigned long long address, unsigned parameterCount);
