// A second process for the inter-process tests: a first program instance that answers raise and
// copy-data requests, or a process that serves the hook pipe for one of its windows.
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "text/TextConvert.h"
#include "win/MessageLoop.h"
#include "win/Window.h"
#include "window/SingleExe.h"
#include "window/WndHookBridge.h"

namespace {

// Flushes after each line, because output to a pipe is block buffered and a process waiting for a
// line such as "ready" would not see it in time.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Takes zero-terminated 16-bit units and widens them first, since wchar_t has 32 bits on Linux.
std::string Utf8(const char16_t* text) {
    std::wstring wide;
    while (*text) wide += static_cast<wchar_t>(*text++);
    return WideToUtf8(wide);
}

int RunInstance(const std::wstring& cls) {
    CSingleExe single(L"MUTEX_CORVANE_PROJECT", cls, L"Corvane");
    // Reports whether the lock was obtained, but carries on in both cases.
    Say(single.Lock() ? "first" : "second");
    win::HWND main = win::CreateWindowExW(
        0, cls, L"Corvane", 0, 10, 10, 200, 100, nullptr,
        [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            if (m == win::WM_SYSCOMMAND && w == win::SC_RESTORE) Say("restored");
            if (m == win::WM_COPYDATA) {
                // The payload is printed while the message is being handled, so no pointer to the
                // sender's data is kept. The value pointer may be null and is then shown as empty
                // text.
                auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
                auto* p = static_cast<const CopyDataPayload*>(cds->lpData);
                std::string longText = p->value ? Utf8(reinterpret_cast<const char16_t*>(p->value)) : "";
                Say("copydata " + std::to_string(p->code) + " " + std::to_string(cds->cbData) + " " +
                    Utf8(p->text) + "|" + longText);
                // A scan-folder request ends the loop after this reply, and with it the process.
                if (p->code == kCopyDataScanFolder) win::PostQuitMessage(0);
                // Code 12345 is answered with 0 and other codes with 1, so a sender can tell that
                // the handler's own result came back.
                return p->code == 12345 ? 0 : 1;
            }
            return win::DefWindowProcW(h, m, w, l);
        });
    win::ShowWindow(main, win::SW_SHOW);
    // Minimised, so that a request to raise the window has something to restore.
    win::ShowWindow(main, win::SW_MINIMIZE);
    CInstanceChannel channel;
    if (!channel.Start(main, cls)) return 3;
    // Said after the window and the channel are up, so a request sent on seeing this line finds a
    // listener.
    Say("ready");
    win::SetTimer(main, 1, 20000);  // a safety net: the loop ends by itself
    win::MessageLoop loop;
    loop.Run();
    // The channel was given this window, so it is stopped before the window is destroyed.
    channel.Stop();
    win::DestroyWindow(main);
    return 0;
}

int RunHookServer() {
    win::HWND target = win::CreateWindowExW(0, L"HookTarget", L"target", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
                                            [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
                                                // Every timer tick, 20 ms apart, sends the window a
                                                // message with the fixed values 42 and 7, giving a
                                                // hook a steady stream to observe.
                                                if (m == win::WM_TIMER)
                                                    win::SendMessageW(h, win::WM_USER + 5, 42, 7);
                                                return win::DefWindowProcW(h, m, w, l);
                                            });
    CWndHookBridge bridge;
    if (!bridge.StartPassiveServer()) return 3;
    win::SetTimer(target, 1, 20);
    // Prints the process id and the window handle as decimal numbers, once the server is running.
    Say(std::to_string(getpid()) + " " + std::to_string(reinterpret_cast<uintptr_t>(target)));
    win::MessageLoop loop;
    loop.Run();
    bridge.StopPassiveServer();
    win::DestroyWindow(target);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries the test protocol; Qt's diagnostics stay out of it.
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
    // Has to be set before QGuiApplication is constructed, because Qt picks its platform plugin
    // there. No display is needed then.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "instance") == 0) {
        std::string cls = argv[2];
        // Widens byte by byte, which is right for ASCII class names.
        return RunInstance(std::wstring(cls.begin(), cls.end()));
    }
    if (argc >= 2 && std::strcmp(argv[1], "hookserver") == 0) return RunHookServer();
    return 2;
}
