// The command line and its hand-over record, and the start-up animation channel's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "CommandLine.h"
#include "ShellFixture.h"
#include "StartupAnimationChannel.h"
#include "ipc/LocalSocket.h"
#include "win/Window.h"
#include "window/SingleExe.h"

namespace {

// Checks which command lines are handed over to another window as a WM_COPYDATA record, how
// options are parsed, and which bytes the start-up animation channel writes. SendWith sets the
// process arguments, lets a CommandLineAction send to a throwaway message window, and returns what
// that window's procedure captured. The table test compares the capture with the expected code and
// text. The channel test instead reads a real local socket as its client.
struct Sent {
    bool any = false;
    CopyDataPayload record;
};

// Runs SendTo with `args` against a window that keeps what it receives.
Sent SendWith(const std::vector<std::wstring>& args) {
    Sent sent;
    win::HWND target = win::CreateWindowExW(0, L"t", L"", 0, 0, 0, 0, 0, win::HWND_MESSAGE,
                                            [&](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
                                                if (m != win::WM_COPYDATA)
                                                    return win::DefWindowProcW(h, m, w, l);
                                                auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(l);
                                                // Set only for a record of exactly 536 bytes, so a
                                                // change in the record's size fails every case that
                                                // expects a hand-over.
                                                sent.any = cds->cbData == 536;
                                                std::memcpy(&sent.record, cds->lpData, sizeof(sent.record));
                                                return win::LRESULT(1);
                                            });
    // Must precede the action, so that both its constructor and SendTo run with this case's
    // arguments.
    SetProcessArguments(args);
    CommandLineAction action;
    action.SendTo(target);
    // The window procedure captures `sent` by reference, so the window must go before this
    // function returns.
    win::DestroyWindow(target);
    return sent;
}

std::wstring TextOf(const CopyDataPayload& r) {
    // The search stops at 260 units, so a text that fills the field without a terminator is not
    // read past its end.
    return std::wstring(r.text, std::find(r.text, r.text + 260, u'\0'));
}

}  // namespace

TEST(CommandLine, ActionsAndTheirRecords) {
    struct Case {
        std::vector<std::wstring> args;
        int code;  // 0: nothing sent
        std::wstring text;
    } cases[] = {
        {{L"Corvane", L"-action", L"recovery_recylebin"}, 30000, L""},
        {{L"Corvane", L"--action=recovery_recylebin"}, 30000, L""},
        {{L"Corvane", L"-action", L"recovery_dir", L"-filepath", L"D:\\My Photos"}, 30001, L"D:\\My Photos"},
        {{L"Corvane", L"-action", L"RECOVERY_DIR", L"-filepath", L"D:\\x"}, 0, L""},
        {{L"Corvane", L"-action", L"recovery_recylebin", L"-action", L"recovery_dir"}, 30000, L""},
        {{L"Corvane", L"-action", L"recovery_dir", L"-filepath", L"-5"}, 30001, L"-5"},
        {{L"Corvane", L"-action", L"recovery_dir", L"-filepath", L"-x"}, 30001, L""},
        {{L"Corvane", L"-action", L"recovery_dir", L"-filepath", std::wstring(300, L'a')}, 0, L""},
        {{L"Corvane"}, 0, L""},
    };
    for (const auto& c : cases) {
        Sent s = SendWith(c.args);
        EXPECT_EQ(s.any, c.code != 0) << c.args.back();
        // Nothing valid arrived, so the record has no fields worth comparing.
        if (!s.any) continue;
        EXPECT_EQ(s.record.code, c.code) << c.args.back();
        EXPECT_EQ(TextOf(s.record), c.text);
        // EXPECT_EQ binds its arguments by reference; a local copy avoids binding to the field
        // inside the record.
        const uint64_t value = s.record.value;
        EXPECT_EQ(value, 0u);
    }
}

TEST(CommandLine, OptionsSwitchesAndPositionals) {
    CommandLineOptions o;
    // "-5" and "-1.5x" start like numbers and stay positional; "-a=1=2" splits at its first "=";
    // "-b" is a switch because "-c" follows it, while "-c" takes "v".
    o.Parse({L"prog", L"-5", L"file", L"-a=1=2", L"-b", L"-c", L"v", L"-1.5x", L"---"});
    EXPECT_EQ(o.GetOptionText(L"a"), L"1=2");
    EXPECT_TRUE(o.m_setSwitches.count(L"b"));
    // Leading dashes in the name asked for are ignored.
    EXPECT_EQ(o.GetOptionText(L"--c"), L"v");
    EXPECT_TRUE(o.m_setSwitches.count(L"---"));
    EXPECT_EQ(o.m_vecPositional, (std::vector<std::wstring>{L"prog", L"-5", L"file", L"-1.5x"}));
    int n = 0;
    EXPECT_FALSE(o.GetOption(L"missing") >> n);
    o.Parse({L"prog", L"-n", L"42"});
    EXPECT_TRUE(o.GetOption(L"n") >> n);
    EXPECT_EQ(n, 42);
}

class ChannelTest : public ShellTest {};

TEST_F(ChannelTest, ClientReadsTheLinesAndNoClientLosesNothingElse) {
    StartupAnimationChannel channel;
    ASSERT_TRUE(channel.IsOpen());
    channel.SendProgress(10);  // nobody listens: lost, and nothing blocks
    int client = ipc::ConnectSameUser(channel.Path());
    ASSERT_GE(client, 0);
    channel.SendState("加载中...");
    // Below the range: it arrives as "progress:0".
    channel.SendProgress(-5);
    channel.SendProgress(100);
    channel.Exit();
    const std::string want = "state:加载中...\nprogress:0\nprogress:100\nexit:\n";
    // Sized in bytes to the expected text, so a missing line makes ReadAll fail and a leftover
    // "progress:10" would shift the comparison.
    std::string got(want.size(), '\0');
    ASSERT_TRUE(ipc::ReadAll(client, got.data(), got.size(), std::chrono::milliseconds(2000)));
    EXPECT_EQ(got, want);
    // Three characters of three UTF-8 bytes each plus three dots make 12.
    EXPECT_EQ(std::string("加载中...").size(), 12u);
    ipc::CloseFd(client);

    // A second server of the same name is not made; its reports go nowhere.
    StartupAnimationChannel second;
    // `channel` is still in scope here and holds the name.
    EXPECT_FALSE(second.IsOpen());
    second.SendProgress(30);
}
