/*
 * Shows the desktop's folder and file dialogs by running zenity or kdialog as a child process and
 * reading the chosen path from its output. The free functions hand each request to the installed
 * IFilePickers, which is created on first use if none was set. SystemFilePickers prepares an
 * argument list for both programs, Pick completes the one for the program it finds, and RunDialog
 * runs it while the window's messages go on being handled. g_lock covers just the reading and
 * swapping of the installed pickers, whereas m_busy is held for as long as a dialog is open.
 */
#include "dialog/FilePickers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "names/TranslateText.h"
#include "process/ChildProcess.h"
#include "text/TextConvert.h"
#include "win/ForeignWindows.h"
#include "win/Window.h"
#include "window/UiThread.h"

namespace {

// The dialog is titled as the program's window it belongs to (the topmost owner of the given window),
// not with the dialog program's own name. Empty without an owner.
std::wstring PickerTitle(win::HWND owner) {
    // The depth limit ends the walk even if the owner chain loops; the title is then taken from
    // the window reached.
    for (int depth = 0; owner && depth < 64; ++depth) {
        const win::HWND above = win::GetOwnerWindow(owner);
        if (!above) break;
        owner = above;
    }
    return owner ? win::GetWindowTextW(owner) : std::wstring();
}

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    const std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        // Empty entries in PATH are skipped, so the current folder is not searched on their
        // account.
        if (end > start && access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Runs a dialog program and reads what it prints, handling the window's messages meanwhile and
// placing the dialog over its owner where no window manager does. The chosen path is the last printed
// line that is an absolute path (the toolkits may print warnings too).
PickResult RunDialog(const std::wstring& program, const std::vector<std::wstring>& arguments, win::HWND owner,
                     std::string& path) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kPickFailed;
    CChildProcess child;
    child.SetStdOutput(fds[1]);
    const int started = child.Launch(program, arguments);
    // Closed before the result is looked at, so that the write end is released on the failure path
    // too.
    close(fds[1]);
    if (started != CChildProcess::kStarted) {
        close(fds[0]);
        return kPickFailed;
    }
    // Without this, read would wait for the dialog's next output and the window's messages would
    // stall.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string output;
    // Nonzero until Poll stores an exit code, so a code that was never set counts as cancelled.
    uint32_t code = 1;
    win::ForeignDialogPlacer placer(owner, child.Pid());
    for (bool ended = false; !ended;) {
        // Asked before the pipe is read: once the end is seen, the read below still collects what
        // the program printed last.
        ended = child.Poll(&code);
        if (!ended) placer.Follow();
        char buffer[4096];
        // Output beyond about 1 MiB is read but dropped, so the child cannot block on a full pipe
        // and memory stays bounded.
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            if (output.size() < (1u << 20)) output.append(buffer, static_cast<size_t>(n));
        if (!ended) {
            PumpUiMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    close(fds[0]);
    if (code != 0) return kPickCancelled;
    // Goes through the lines from the last to the first. For "warn\n/home/u/pics\n" the first
    // round finds the empty text after the final newline, the second finds the path.
    for (size_t end = output.size(); end > 0;) {
        const size_t start = output.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = output.substr(from, end - from);
        if (!line.empty() && line[0] == '/') {
            path = line;
            return kPickOk;
        }
        end = start == std::string::npos ? 0 : start;
    }
    return kPickCancelled;
}

class SystemFilePickers : public IFilePickers {
public:
    PickResult PickFolders(std::vector<std::wstring>& result, win::HWND owner,
                           const wchar_t* initialFolder) override {
        std::string start;
        struct stat st {};
        if (initialFolder && *initialFolder) {
            start = WideToUtf8(initialFolder);
            // The folder is checked as a host path, with no conversion from the drive-letter form;
            // one that does not exist is dropped and the dialog picks its own start.
            if (stat(start.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) start.clear();
        }
        // With the slash at its end, zenity opens the folder itself instead of selecting it inside
        // its parent.
        const std::wstring wideStart = Utf8ToWideString(start.empty() ? start : start + "/");
        return Pick(result, owner, {L"--file-selection", L"--directory"}, {L"--getexistingdirectory"},
                    wideStart);
    }
    PickResult PickImageFile(std::vector<std::wstring>& result, win::HWND owner) override {
        // The two programs write a filter the opposite way round: zenity takes the name before the
        // pattern, kdialog the pattern before the name. kdialog also expects a start folder ahead
        // of the filter, hence the dot.
        const std::wstring allFiles = TranslateText(L"所有文件 (*.*)");
        return Pick(result, owner, {L"--file-selection", L"--file-filter=" + allFiles + L" | *"},
                    {L"--getopenfilename", L".", L"*|" + allFiles}, L"");
    }

private:
    PickResult Pick(std::vector<std::wstring>& result, win::HWND owner, std::vector<std::wstring> zenity,
                    std::vector<std::wstring> kdialog, const std::wstring& start) {
        const std::wstring title = PickerTitle(owner);
        // One dialog at a time: a click on the window while one is open does not open another.
        std::unique_lock<std::mutex> only(m_busy, std::try_to_lock);
        if (!only.owns_lock()) return kPickFailed;
        std::string path;
        // Stays the answer when neither program is on the PATH.
        PickResult r = kPickFailed;
        // The dialog names its owner, so that the window manager keeps it above the owner.
        const unsigned long ownerId = win::NativeWindowId(owner);
        if (OnPath("zenity")) {
            if (!start.empty()) zenity.push_back(L"--filename=" + start);
            if (ownerId) zenity.push_back(L"--attach=" + std::to_wstring(ownerId));
            if (!title.empty()) zenity.push_back(L"--title=" + title);
            r = RunDialog(L"zenity", zenity, owner, path);
        } else if (OnPath("kdialog")) {
            // The start folder must directly follow the mode option. This insertion comes before
            // the one for --attach, which would shift the positions and put the folder between
            // --attach and its number.
            if (!start.empty()) kdialog.insert(kdialog.begin() + 1, start);
            if (ownerId) kdialog.insert(kdialog.begin(), {L"--attach", std::to_wstring(ownerId)});
            if (!title.empty()) kdialog.insert(kdialog.end(), {L"--title", title});
            r = RunDialog(L"kdialog", kdialog, owner, path);
        }
        if (r == kPickOk) result.push_back(Utf8ToWideString(path));
        return r;
    }
    std::mutex m_busy;
};

std::mutex g_lock;
std::shared_ptr<IFilePickers>& Installed() {
    static std::shared_ptr<IFilePickers> pickers;
    return pickers;
}

// Returns a shared pointer of its own, so pickers replaced while their dialog is open live until
// the call ends.
std::shared_ptr<IFilePickers> Current() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!Installed()) Installed() = std::make_shared<SystemFilePickers>();
    return Installed();
}

}  // namespace

// The result is null if no pickers were set or used before; passing that null back later restores
// the same state.
std::shared_ptr<IFilePickers> SetFilePickers(std::shared_ptr<IFilePickers> pickers) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::shared_ptr<IFilePickers> old = std::move(Installed());
    Installed() = std::move(pickers);
    return old;
}

PickResult PickFolders(std::vector<std::wstring>& result, win::HWND owner, const wchar_t* initialFolder) {
    return Current()->PickFolders(result, owner, initialFolder);
}

PickResult PickImageFile(std::vector<std::wstring>& result, win::HWND owner) {
    return Current()->PickImageFile(result, owner);
}
