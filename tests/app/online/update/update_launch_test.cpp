// The program's side of an update: version order, the seven-day reminder, and a launch of a stand-in
// updater (a script in a temporary program folder) that speaks message 2024 and notes its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/online/AppUpdate.h"
#include "app/online/OnlineTestSupport.h"
#include "app/online/update/UpdateVersion.h"
#include "settings/FileIni.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;

namespace {

// Missing trailing parts count as zero, leading zeros are ignored, and numbers too long for 64
// bits still compare by value. An empty part, a letter or a suffix gives no order at all rather
// than a guess.
TEST(UpdateVersion, ComparesNumberByNumber) {
    struct Case {
        const wchar_t *a, *b;
        std::optional<int> order;
    };
    const Case cases[] = {
        {L"2.0.10", L"2.0.9", 1},
        {L"2.0.9", L"2.0.10", -1},
        {L"2.0.1", L"2.0.1", 0},
        {L"2.1", L"2.1.0", 0},
        {L"02.001", L"2.1", 0},
        {L"9510", L"959", 1},
        {L"123456789012345678901234567890", L"99999999999999999999999999999", 1},
        {L"", L"1", std::nullopt},
        {L"1..2", L"1", std::nullopt},
        {L"1.", L"1", std::nullopt},
        {L"v2", L"1", std::nullopt},
        {L"2.0-beta", L"1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto order = CompareVersions(c.a, c.b);
        ASSERT_EQ(order.has_value(), c.order.has_value()) << WideToUtf8(c.a) << " vs " << WideToUtf8(c.b);
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1 first: 7 gives 1 - 0
        // = 1, and -3 gives 0 - 1 = -1.
        if (order)
            EXPECT_EQ((*order > 0) - (*order < 0), *c.order) << WideToUtf8(c.a) << " vs " << WideToUtf8(c.b);
    }
    EXPECT_FALSE(IsNewerVersion(L"x", L"1"));
}

class UpdateLaunch : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/update-launch-XXXXXX";
        dir_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        update_.SetProgramPath(Utf8ToWideString(dir_ + "/Corvane"));
        update_.SetSettingsPath(Utf8ToWideString(dir_ + "/config.ini"));
        update_.SetVersions(L"959", L"959");
    }
    void TearDown() override {
        // A stand-in that has said 2 may still be noting its answers for a moment.
        std::error_code ec;
        // The comma expression removes the folder and then asks whether it is still there, for up
        // to 500 rounds of 10 ms. A file written during the removal makes it fail; the error code
        // turns that into another round instead of an exception.
        for (int i = 0; i < 500 && (fs::remove_all(dir_, ec), fs::exists(dir_)); ++i) usleep(10000);
    }

    // The stand-in updater: notes its arguments one a line, then sends the messages of `script`
    // ("w l" pairs) and notes each answer.
    void InstallUpdater(const std::string& messages) {
        // The arguments are joined by NUL, the one character an argument cannot contain, so a
        // value with a line break stays whole. The slice at 11 cuts off "/msghandle=". Each
        // message is 12 bytes, the id 2024 and two integers, and each answer is 4. Renaming the
        // answers file at the end means that a reader never sees it half written.
        std::ofstream out(dir_ + "/UpdateEx");
        out << "#!/usr/bin/env python3\n"
               "import os, socket, struct, sys\n"
               "d = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
               "open(d + '/args', 'w').write('\\0'.join(sys.argv[1:]))\n"
               "path = [a for a in sys.argv[1:] if a.startswith('/msghandle=')][0][11:]\n"
               "s = socket.socket(socket.AF_UNIX); s.connect(path)\n"
               "answers = []\n"
               "for w, l in ["
            << messages
            << "]:\n"
               "    s.sendall(struct.pack('=Iii', 2024, w, l))\n"
               "    answers.append(str(struct.unpack('=i', s.recv(4))[0]))\n"
               "open(d + '/answers.part', 'w').write(' '.join(answers))\n"
               "os.rename(d + '/answers.part', d + '/answers')\n";
        // Closed first, so that the script is complete on disk and no longer open for writing when
        // it is run.
        out.close();
        chmod((dir_ + "/UpdateEx").c_str(), 0755);
    }
    bool Started() const { return fs::exists(dir_ + "/args"); }

    std::string dir_;
    CBLLAppUpdate update_;
};

TEST_F(UpdateLaunch, RemindsWhenNoneOrAWeekAwayEitherWay) {
    // Times here count units of 100 ns: 86400 seconds times 10,000,000.
    constexpr int64_t kDay = 864000000000;
    // The constant is 1 January 1970 counted in those units from 1601, as Windows file times are.
    // One second after 1970 gives 116444736010000000.
    const int64_t now = 116444736000000000 + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                     .count() /
                                                 100;
    struct Case {
        const wchar_t* entry;  // null: no entry
        bool remind;
    } cases[] = {{nullptr, true}, {L"0", true}, {L"junk", true}, {L"-", true}};
    for (const Case& c : cases) {
        fs::remove(dir_ + "/config.ini");
        if (c.entry) {
            CFileIni ini;
            ini.SetFile(update_.GetSettingsPath().c_str());
            ini.SetSection(L"APP");
            ini.SetString(L"last_tip_update_time", c.entry);
        }
        EXPECT_EQ(update_.ShouldRemind(), c.remind) << (c.entry ? WideToUtf8(c.entry) : "none");
    }
    // The distance counts in both directions: a note eight days in the future, as after a clock
    // was set back, brings the reminder just as one eight days old does, while one and six days do
    // not.
    const std::pair<int64_t, bool> offsets[] = {
        {-kDay, false}, {8 * kDay, true}, {-8 * kDay, true}, {-6 * kDay, false}};
    for (const auto& [offset, remind] : offsets) {
        CFileIni ini;
        ini.SetFile(update_.GetSettingsPath().c_str());
        ini.SetSection(L"APP");
        ini.SetLastTipUpdateTime(now + offset);
        EXPECT_EQ(update_.ShouldRemind(), remind) << offset / kDay << " days";
    }
}

TEST_F(UpdateLaunch, StartsOnlyForANewerVersionADueReminderOrTheMenu) {
    InstallUpdater("(2, 0)");
    struct Case {
        const wchar_t *online, *current;
        int force, remind;
        bool noted;  // a reminder noted just now
        bool started;
    } cases[] = {
        {L"2.0.1", L"2.0.1", 0, 1, false, false}, {L"2.0.1", L"2.0.1", 1, 0, false, true},
        {L"2.0.10", L"2.0.9", 0, 1, false, true}, {L"2.0.9", L"2.0.10", 0, 1, false, false},
        {L"2.0.10", L"2.0.9", 0, 1, true, false}, {L"2.0.10", L"2.0.9", 0, 0, true, true},
        {L"", L"959", 0, 1, false, false},
    };
    for (const Case& c : cases) {
        // Removes the note of the previous launch, or Started would report that one.
        fs::remove(dir_ + "/args");
        // False notes a reminder as of now, true clears it. The note holds back a launch only when
        // `remind` is 1: 2.0.10 over 2.0.9 with a fresh note starts with `remind` 0 but not with
        // 1.
        update_.SetRemindTime(!c.noted);
        update_.SetVersions(c.online, c.current);
        EXPECT_FALSE(update_.LaunchUpdater(nullptr, L"", c.force, c.remind));
        EXPECT_EQ(Started(), c.started) << WideToUtf8(c.online) << " over " << WideToUtf8(c.current)
                                        << " force " << c.force << " remind " << c.remind;
    }
}

TEST_F(UpdateLaunch, AnswersTheUpdatersMessagesAndEndsOnItsWord) {
    // A first start reminds; after 3/2 (noted now) it does not; after 3/1 (reset) it does again; an
    // unknown wParam answers 0; 1 hands over.
    InstallUpdater("(4, 0), (3, 2), (4, 0), (3, 1), (4, 0), (9, 9), (1, 0)");
    EXPECT_TRUE(update_.LaunchUpdater(nullptr, L"", 1, 0));
    // The stand-in notes its last answer after the program has gone on.
    for (int i = 0; i < 500 && !fs::exists(dir_ + "/answers"); ++i) usleep(10000);
    // Message by message: 4 gives 1, 3/2 gives 0, 4 now gives 0, 3/1 gives 0, 4 gives 1 again, the
    // unknown 9 gives 0 and the handover 0.
    EXPECT_EQ(ReadFile(dir_ + "/answers"), "1 0 0 0 1 0 0");

    InstallUpdater("(2, 0)");
    EXPECT_FALSE(update_.LaunchUpdater(nullptr, L"", 1, 0));
    InstallUpdater("");  // ends without a word
    EXPECT_FALSE(update_.LaunchUpdater(nullptr, L"", 1, 0));
    EXPECT_TRUE(Started());
}

TEST_F(UpdateLaunch, HostileValuesStayOneArgumentEach) {
    InstallUpdater("(2, 0)");
    // Quotes, a shell substitution, blanks with a backslash, a line break before a second option,
    // and a command separator: each would split or run if the arguments passed through one command
    // line or a shell.
    const std::wstring hostile[] = {L"1\" /force=\"1", L"$(touch " + Utf8ToWideString(dir_) + L"/owned)",
                                    L"a b\\\" c", L"x\n/appfile=/bin/sh", L"'; rm -rf ~; '"};
    for (const std::wstring& value : hostile) {
        update_.SetVersions(value, L"959");
        update_.SetSettingsPath(Utf8ToWideString(dir_) + L"/" + value);
        EXPECT_FALSE(update_.LaunchUpdater(nullptr, value, 1, 0));
        std::vector<std::string> args;
        std::stringstream all(ReadFile(dir_ + "/args"));
        for (std::string arg; std::getline(all, arg, '\0');) args.push_back(arg);
        // A value broken in two would raise the count. The assertion also guards the front and
        // back calls below against an empty list.
        ASSERT_EQ(args.size(), 12u) << WideToUtf8(value);
        EXPECT_EQ(args.front(), "/appfile=" + dir_ + "/Corvane");
        EXPECT_EQ(args.back(), "/wndhandle=0");
        const std::string text = WideToUtf8(value);
        EXPECT_NE(std::find(args.begin(), args.end(), "/olver=" + text), args.end()) << text;
        EXPECT_NE(std::find(args.begin(), args.end(), "/urlbasemain=" + text), args.end()) << text;
        EXPECT_NE(std::find(args.begin(), args.end(), "/inipath=" + dir_ + "/" + text), args.end()) << text;
        EXPECT_NE(std::find(args.begin(), args.end(), "/force=1"), args.end());
        // This file would exist if a shell had expanded the touch command.
        EXPECT_FALSE(fs::exists(dir_ + "/owned"));
    }
}

}  // namespace
