// The launcher both file-manager modules compile in: which command a selection gets, the program's
// arguments for it, and how the program is started (read back by the stand-in program and by the
// program's own command-line parser).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CommandLine.h"
#include "RecoveryCommands.h"
#include "RecoveryLauncher.h"
#include "ShellExtTexts.h"
#include "shellext/support/StandInRecord.h"
#include "text/TextConvert.h"

using namespace shellext;

namespace {

class LauncherTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("CORVANE_STANDIN_RECORD", Record().c_str(), 1);
    }
    std::string Record() const { return work_.Path() + "/record"; }
    // A fresh record for the next start.
    void ClearRecord() { std::filesystem::remove(Record()); }

    TempFolder home_, work_;
};

}  // namespace

// Covers the choice of menu entry by place, folder flag and path. A local item needs to be a
// folder with a path, while anything in the Trash gets the Recycle Bin entry, whether it is a
// folder or not.
TEST(RecoveryCommands, TheFirstItemDecides) {
    struct Case {
        const char* name;
        std::optional<SelectedItem> first;
        RecoveryActionKind kind;  // separator: nothing offered
        std::vector<std::string> paths;
    } cases[] = {
        {"local folder",
         SelectedItem{ItemPlace::local, "/home/a/Photos", true},
         RecoveryActionKind::folder,
         {"/home/a/Photos"}},
        {"local file",
         SelectedItem{ItemPlace::local, "/home/a/a.jpg", false},
         RecoveryActionKind::separator,
         {}},
        {"the Trash", SelectedItem{ItemPlace::trash, "", true}, RecoveryActionKind::recycleBin, {}},
        {"an item in the Trash",
         SelectedItem{ItemPlace::trash, "", false},
         RecoveryActionKind::recycleBin,
         {}},
        {"remote folder", SelectedItem{ItemPlace::other, "", true}, RecoveryActionKind::separator, {}},
        {"local folder without a path",
         SelectedItem{ItemPlace::local, "", true},
         RecoveryActionKind::separator,
         {}},
        {"no selection", std::nullopt, RecoveryActionKind::separator, {}},
    };
    for (const auto& c : cases) {
        // No selection is passed as a null pointer, which must yield no entry.
        const auto entry = BuildExplorerCommands(c.first ? &*c.first : nullptr);
        ASSERT_EQ(entry.has_value(), c.kind != RecoveryActionKind::separator) << c.name;
        if (!entry) continue;
        EXPECT_EQ(entry->kind, c.kind) << c.name;
        EXPECT_EQ(entry->title, "Recover any deleted data with Delvora") << c.name;
        EXPECT_EQ(entry->icon, "corvane") << c.name;
        EXPECT_EQ(entry->paths, c.paths) << c.name;
    }
}

// A fixed path wins over the module's place. Without one, the module's file name is replaced:
// "/usr/lib/ext/CorvaneShellExt.so" gives "/usr/lib/ext/Corvane". With neither, the result is
// empty, and starting an empty path is reported as an error in the last test here.
TEST(RecoveryCommands, TheProgramIsFixedOrBesideTheModule) {
    EXPECT_EQ(MainProgramPath("/opt/x y/Corvane", "/usr/lib/ext/CorvaneShellExt.so"), "/opt/x y/Corvane");
    EXPECT_EQ(MainProgramPath("", "/usr/lib/ext/CorvaneShellExt.so"), "/usr/lib/ext/Corvane");
    EXPECT_EQ(MainProgramPath("", ""), "");
}

TEST_F(LauncherTest, ActionsReachTheProgramAndItsParser) {
    const std::string program = CORVANE_STANDIN;
    // The word "empty" fills the place of a missing path. The parser turns it into an empty path
    // for the Recycle Bin (action 1) but keeps it as text for a folder (action 2).
    struct Case {
        const char* name;
        RecoveryActionKind kind;
        std::vector<std::string> paths;
        std::vector<std::string> arguments;  // empty: nothing started
        int32_t action;                      // as the program's parser reads them
        std::string path;
    } cases[] = {
        {"Recycle Bin",
         RecoveryActionKind::recycleBin,
         {},
         {"-action", "recovery_recylebin", "-filepath", "empty"},
         1,
         ""},
        {"folder",
         RecoveryActionKind::folder,
         {"/media/a/My Photos"},
         {"-action", "recovery_dir", "-filepath", "/media/a/My Photos"},
         2,
         "/media/a/My Photos"},
        {"folder without a path",
         RecoveryActionKind::folder,
         {},
         {"-action", "recovery_dir", "-filepath", "empty"},
         2,
         "empty"},
        {"several folders: the first",
         RecoveryActionKind::folder,
         {"/a/first", "/b/second"},
         {"-action", "recovery_dir", "-filepath", "/a/first"},
         2,
         "/a/first"},
        {"drive root",
         RecoveryActionKind::folder,
         {"/"},
         {"-action", "recovery_dir", "-filepath", "/"},
         2,
         "/"},
        {"separator", RecoveryActionKind::separator, {"/a"}, {}, 0, ""},
        {"unknown kind", static_cast<RecoveryActionKind>(3), {"/a"}, {}, 0, ""},
    };
    for (const auto& c : cases) {
        ClearRecord();
        const LaunchResult result = LaunchMainProgram(program, c.kind, c.paths);
        EXPECT_EQ(result.started, !c.arguments.empty()) << c.name;
        // Holds for the rows that start nothing as well: a separator or an unknown kind is ignored
        // without an error message.
        EXPECT_EQ(result.message, "") << c.name;
        if (c.arguments.empty()) {
            // Absence can only be shown by waiting, so this waits 200 milliseconds instead of the
            // default ten seconds, which would be spent in full.
            EXPECT_FALSE(standin::WaitForRecord(Record(), std::chrono::milliseconds(200))) << c.name;
            continue;
        }
        const auto record = standin::WaitForRecord(Record());
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->arguments, c.arguments) << c.name;

        // The record leaves out the program path, so a program name is put in front to give the
        // parser a full command line.
        std::vector<std::wstring> wide{L"Corvane"};
        for (const auto& arg : record->arguments) wide.push_back(Utf8ToWideString(arg));
        CommandLineAction parsed;
        parsed.Parse(wide);
        EXPECT_EQ(static_cast<int32_t>(parsed.m_nAction), c.action) << c.name;
        EXPECT_EQ(WideToUtf8(parsed.m_strFilePath), c.path) << c.name;
    }
}

TEST_F(LauncherTest, TheProgramRunsDetachedInTheHomeFolderAndIsReaped) {
    // A descriptor the file manager left open without close-on-exec must not reach the program.
    const int leaked = open("/dev/null", O_RDONLY);
    // Above 2, the descriptor cannot be mistaken for a standard stream in the "0,1,2" check below.
    // It stays open until the launch has returned.
    ASSERT_GT(leaked, 2);
    const LaunchResult result = LaunchMainProgram(CORVANE_STANDIN, RecoveryActionKind::recycleBin, {});
    close(leaked);
    ASSERT_TRUE(result.started);
    const auto record = standin::WaitForRecord(Record());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->session, record->pid);  // a session of its own
    // The folder is made canonical because a process reads its working folder back with symbolic
    // links resolved, and the temporary path may contain some.
    EXPECT_EQ(record->workingFolder, std::filesystem::canonical(home_.Path()).string());
    EXPECT_EQ(record->descriptors, "0,1,2");
    // A zombie still answers signal 0, so this succeeds only after the ended program has been
    // reaped.
    EXPECT_TRUE(standin::WaitUntilGone(record->pid)) << "the ended program stays a zombie";
}

// Each name must come back byte for byte as the single argument after -filepath, which fails if a
// shell splits or expands it on the way.
TEST_F(LauncherTest, HostileFolderNamesArriveAsOneArgumentEach) {
    for (const std::string& name : standin::HostileNames()) {
        // A record left from the previous name would end the wait at once and be compared with the
        // wrong folder.
        ClearRecord();
        // The folder is never created: only its name travels to the program.
        const std::string folder = work_.Path() + "/" + name;
        ASSERT_TRUE(LaunchMainProgram(CORVANE_STANDIN, RecoveryActionKind::folder, {folder}).started);
        const auto record = standin::WaitForRecord(Record());
        ASSERT_TRUE(record) << name;
        EXPECT_EQ(record->arguments,
                  (std::vector<std::string>{"-action", "recovery_dir", "-filepath", folder}))
            << name;
    }
    // A shell that ran one of the names would create its marker in its working folder, so the home
    // folder, the work folder and the test's own current folder are all searched.
    for (const char* marker : {"x", "y"}) {
        EXPECT_FALSE(std::filesystem::exists(home_.Path() + "/" + marker)) << marker;
        EXPECT_FALSE(std::filesystem::exists(work_.Path() + "/" + marker)) << marker;
        EXPECT_FALSE(std::filesystem::exists(marker)) << marker;
    }
}

// Covers starts that fail, with the message each one returns. A missing program gives the
// installer message alone. A file or folder that cannot be executed adds a line with its path and
// the system's reason, and an empty program path gives the folder error.
TEST_F(LauncherTest, AStartThatCannotHappenSaysWhy) {
    const std::string notExecutable = work_.Path() + "/Corvane";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    // Without an execute bit the file exists but cannot be run, which sets this case apart from
    // the missing program.
    chmod(notExecutable.c_str(), 0644);
    struct Case {
        const char* name;
        std::string program;
        std::string message;  // the start of it
    } cases[] = {
        {"missing", work_.Path() + "/missing/Corvane", kInstallerMessage},
        {"not executable", notExecutable,
         std::string(kInstallerMessage) + "\n" + notExecutable + ": Permission denied"},
        {"a folder", work_.Path(),
         std::string(kInstallerMessage) + "\n" + work_.Path() + ": Permission denied"},
        {"no module path", "", kFolderErrorText},
    };
    for (const auto& c : cases) {
        const LaunchResult result = LaunchMainProgram(c.program, RecoveryActionKind::folder, {"/a"});
        EXPECT_FALSE(result.started) << c.name;
        // The whole message is compared, so text added after the expected part fails too.
        EXPECT_EQ(result.message, c.message) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(Record()));
}
