// A program that arms the crash catcher as the program does and then crashes in the way its first
// argument names: null (a write through a null pointer), abort, divide (an integer division by zero),
// terminate (an exception nobody catches), threads (two threads writing through null at once), signin
// (another user signs in, then a write through null); or it ends without a crash: none (normally), exit
// (at once, as a restart ends the old process) or term (by SIGTERM).
//   crash_child MODE PROGRAM_FOLDER CONFIG_INI
// Built without the sanitizers' checks of undefined behaviour: the faults must reach the catcher.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/account/AccountComponent.h"
#include "app/online/CatchHelperLoader.h"
#include "app/online/DumpCatchUpload.h"
#include "path/HostPath.h"

namespace {

// What a sign-in after the start leaves: the local account component with another user signed in.
class SignedInAccount : public AccountComponent, public AccountUserService {
public:
    SignedInAccount(AccountComponent& local, std::wstring userId)
        : local_(local), userId_(std::move(userId)) {}
    bool Initialize(const ProductIdentity& identity) override { return local_.Initialize(identity); }
    void SetMainWindow(win::HWND window) override { local_.SetMainWindow(window); }
    AccountSettingsService* Settings() override { return local_.Settings(); }
    AccountUserService* User() override { return this; }
    AccountResourceService* Resources() override { return local_.Resources(); }
    AccountWebService* Web() override { return local_.Web(); }
    AccountProductService* Product() override { return local_.Product(); }
    AccountLogService* Log() override { return local_.Log(); }

    std::wstring GetUserId() const override { return userId_; }
    std::wstring GetLoginType() const override { return L"1"; }
    std::wstring GetAccountRecord() const override { return {}; }
    std::wstring GetDetailRecord() const override { return {}; }
    bool IsSignedIn() const override { return true; }
    bool GetErrorCode(int&) const override { return false; }
    void SetPageMode(const std::wstring&) override {}
    void SignOut() override {}

private:
    AccountComponent& local_;
    std::wstring userId_;
};

volatile int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;

void WriteNowhere() {
    *g_nowhere = 1;
}

void Thrower() noexcept(false) {
    throw std::runtime_error("nobody catches this");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    CCatchHelperDll catcher(argv[2]);
    if (!catcher.Load()) {
        std::fprintf(stderr, "%s\n", catcher.GetLoadError().c_str());
        return 3;
    }
    CBLLDumpCatchUpload uploader;
    if (!uploader.Register(catcher, argv[2], WindowsPathOf(argv[3]))) return 4;
    std::fprintf(stderr, "armed\n");

    const std::string mode = argv[1];
    if (mode == "signin") {
        static SignedInAccount signedIn(GetAccountComponent(), L"U2SIGNEDIN000000000000000000000");
        SetAccountComponent(&signedIn);
        CBLLDumpCatchUpload::UpdateFormFields();  // what the program does on the component's news
        WriteNowhere();
    }
    if (mode == "null") WriteNowhere();
    if (mode == "abort") std::abort();
    if (mode == "divide") std::printf("%d\n", 7 / g_zero);
    if (mode == "terminate") {
        std::thread([] { Thrower(); }).join();
    }
    if (mode == "exit") _exit(0);
    if (mode == "term") std::raise(SIGTERM);
    if (mode == "threads") {
        std::atomic<int> ready{0};
        auto crash = [&] {
            ++ready;
            while (ready.load() < 2) {
            }
            WriteNowhere();
        };
        std::thread a(crash), b(crash);
        a.join();
        b.join();
    }
    uploader.Unregister(catcher);
    return 0;
}
