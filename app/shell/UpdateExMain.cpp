// UpdateEx: the updater, installed beside the program and started by it (see app/online/AppUpdate.h)
// with options "/name=value", one argument each. It checks the update service's signed manifest,
// asks the user, stages the new version beside the program folder and, after kUpdaterInstalling and
// the program's end, swaps the folders and starts the new version. The old folder stays as a backup
// until the new start reports "exit:" on the start-up channel; otherwise it is put back.
//
// What it tells the user goes to standard output and, with a screen, into a box. Without a screen it
// cannot ask: it then installs only when the user asked for the check (/force=1).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ProgramUiSession.h"
#include "ProgramVersion.h"
#include "app/account/ServiceAddress.h"
#include "app/online/UpdateBox.h"
#include "app/online/update/UpdateInstaller.h"
#include "app/online/update/UpdateMessages.h"
#include "app/online/update/UpdateVersion.h"
#include "cmdline/CmdLineParse.h"
#include "ipc/LocalSocket.h"
#include "process/ChildProcess.h"
#include "soui/SApplication.h"
#include "text/TextBuf.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kProgramEndWait = std::chrono::seconds(120);
constexpr auto kNewStartWait = std::chrono::seconds(90);
constexpr const wchar_t* kProgramName = L"Corvane";

class Updater {
public:
    Updater(int argc, char** argv) : ui_(argc, argv, L"CorvaneUpdate") {
        std::vector<std::wstring> args;
        for (int i = 1; i < argc; ++i) args.push_back(Utf8ToWideString(argv[i]));
        for (const std::wstring& arg : args) {
            const size_t equals = arg.find(L'=');
            if (arg.empty() || arg[0] != L'/' || equals == std::wstring::npos) continue;
            options_.SetValue(arg.substr(0, equals).c_str(), arg.substr(equals + 1).c_str());
        }
        std::error_code ec;
        folder_ = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    }

    int Run();

private:
    std::wstring Tr(const wchar_t* text) {
        SOUI::SApplication* app = ui_.Ready() ? SOUI::SApplication::getSingletonPtr() : nullptr;
        return app ? std::wstring(app->tr(text, L"text").c_str()) : text;
    }
    // Tells the user; a question answers whether the user agreed.
    bool Say(const std::wstring& text, UpdateBoxKind kind = UpdateBoxKind::kNotice) {
        std::printf("%s\n", WideToUtf8(text).c_str());
        std::fflush(stdout);
        const bool question = kind == UpdateBoxKind::kQuestion;
        if (!ui_.Ready()) return question && options_.GetValue(L"/force") == L"1";
        return MakeUpdateBox(text, kind)->DoModal(nullptr) == SOUI::kDlgOk && question;
    }
    int Finish(int code) {
        if (messages_.IsConnected()) messages_.Send(kUpdaterDone, 0);
        return code;
    }
    std::wstring ProgramFile() const;
    bool WaitForProgramEnd() const;
    bool StartNewVersion();

    ProgramUiSession ui_;
    CCmdLineParse options_;
    std::string folder_;
    UpdateMessageClient messages_;
};

// The program that started the updater, by its name in the program folder; the program's own name
// when the option names anything else.
std::wstring Updater::ProgramFile() const {
    const fs::path named = fs::path(WideToUtf8(options_.GetValue(L"/appfile"))).filename();
    const fs::path candidate = fs::path(folder_) / named;
    std::error_code ec;
    if (!named.empty() && named != "." && named != ".." && fs::is_regular_file(candidate, ec))
        return Utf8ToWideString(candidate.string());
    return Utf8ToWideString((fs::path(folder_) / WideToUtf8(kProgramName)).string());
}

// Ended, or only a zombie that its parent has not yet reaped.
bool HasEnded(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    // Through the stream, which turns a read that fails as the process goes (ESRCH) into no text.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::ostringstream whole;
    whole << stat.rdbuf();
    const std::string text = std::move(whole).str();
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

bool Updater::WaitForProgramEnd() const {
    const long pid = std::wcstol(options_.GetValue(L"/ppid").c_str(), nullptr, 10);
    if (pid <= 1) return true;
    for (const auto deadline = Clock::now() + kProgramEndWait; Clock::now() < deadline;) {
        if (HasEnded(static_cast<pid_t>(pid))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Starts the swapped-in program and waits for its start-up channel to report "exit:" (the end of its
// start-up); false when it ended, stayed silent or hung first.
bool Updater::StartNewVersion() {
    CChildProcess program;
    program.SetEndWait(std::chrono::milliseconds(2000));
    if (program.Launch(ProgramFile(), {}) != CChildProcess::kStarted) return false;
    const std::string channel = ipc::PipeSocketPath(L"\\\\.\\pipe\\Corvane");
    std::string received;
    int fd = -1;
    for (const auto deadline = Clock::now() + kNewStartWait; Clock::now() < deadline;) {
        uint32_t code = 0;
        if (fd < 0) fd = ipc::ConnectSameUser(channel);
        char c;
        while (fd >= 0 && ipc::ReadAll(fd, &c, 1, std::chrono::milliseconds(20))) {
            received += c;
            if (received.find("exit:\n") != std::string::npos) {
                ipc::CloseFd(fd);
                program.CloseProcess();
                return true;
            }
            if (received.size() > 4096) received.erase(0, 2048);
        }
        if (program.Poll(&code)) break;
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ipc::CloseFd(fd);
    program.Terminate();
    return false;
}

int Updater::Run() {
    const std::wstring socket = options_.GetValue(L"/msghandle");
    if (!socket.empty()) messages_.Connect(WideToUtf8(socket));

    AccountSettingsService* settings = GetAccountComponent().Settings();
    const std::wstring base = settings ? GetServiceAddress(*settings, service_key::kUpdate) : std::wstring();
    if (base.empty()) {
        Say(Tr(L"未设置更新服务，无法检查更新。"));
        return Finish(0);
    }
    if (IsSystemInstall(folder_)) {
        Say(Tr(L"本程序由系统安装，请通过系统的软件包管理器更新。"));
        return Finish(0);
    }
    UpdateManifest manifest;
    std::string error;
    if (!FetchUpdateManifest(folder_, base, UpdateTimeouts(), manifest, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        Say(Tr(L"无法检查更新，请稍后再试。"), UpdateBoxKind::kFailure);
        return Finish(1);
    }
    if (!IsNewerVersion(manifest.version, CORVANE_VERSION_TEXT)) {
        Say(Tr(L"当前已是最新版本。"));
        return Finish(0);
    }
    const std::wstring question =
        FormatWString(Tr(L"发现新版本 %ls，是否现在更新？").c_str(), manifest.version.c_str());
    if (!Say(question, UpdateBoxKind::kQuestion)) {
        if (messages_.IsConnected()) messages_.Send(kUpdaterSetRemind, kRemindLater);
        return Finish(0);
    }
    if (!StageUpdate(folder_, manifest, UpdateTimeouts(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        Say(Tr(L"更新下载失败，程序没有改变。"), UpdateBoxKind::kFailure);
        return Finish(1);
    }
    if (messages_.IsConnected()) messages_.Send(kUpdaterInstalling, 0);
    std::error_code ec;
    if (!WaitForProgramEnd() || !SwapInStagedFolder(folder_)) {
        fs::remove_all(StagingFolderOf(folder_), ec);
        Say(Tr(L"无法安装更新，程序没有改变。"), UpdateBoxKind::kFailure);
        return 1;
    }
    if (StartNewVersion()) {
        DropUpdateBackup(folder_);
        return 0;
    }
    RollBackUpdate(folder_);
    Say(Tr(L"新版本未能启动，已恢复原来的版本。"), UpdateBoxKind::kFailure);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    return Updater(argc, argv).Run();
}
