// The install script into a staging folder: what it puts where, with which modes, and that uninstalling
// takes away exactly that. Its desktop entry passes desktop-file-validate, and GLib lists and launches
// its action with a program path that needs quoting.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <set>

#include "shellext/support/StandInRecord.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the command; its output (standard output and error) goes to `output`.
int RunCommand(const std::vector<std::string>& command, std::string* output) {
    // The output goes to a file, not a pipe, so the parent can simply wait for the child: however
    // much it prints, no pipe buffer can fill up and block both.
    TempFolder folder;
    const std::string log = folder.Path() + "/output";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in the order they were added. Standard output must already point at the log
    // here, or standard error would be copied from the old standard output and miss it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The pointers refer to the strings in `command`, which outlive the spawn. `command` must not
    // be empty, and its first element must be a path, because posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // With -1, WIFEXITED is false (its low seven bits are 0x7f, not 0), so a spawn that fails
    // returns -1, as does a child ended by a signal.
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(log);
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `args` is taken by value, so putting the script in front leaves the caller's list alone.
int Install(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), CORVANE_INSTALL_SCRIPT);
    return RunCommand(args, output);
}

// Every file and folder under `root`, by path, with its permission bits ('d' before a folder's).
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Eight characters are enough: permission bits reach at most 7777 in octal. A folder with
        // mode 0755 ends up as "d755", a file with 0644 as "644".
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(entry.status().permissions()));
        // Cutting off the root leaves the path as it would be on the real system, with its leading
        // slash: "/tmp/r/usr/local" under "/tmp/r" becomes "/usr/local". `root` must therefore not
        // end in a slash.
        tree[entry.path().string().substr(root.size())] =
            (entry.is_directory() ? "d" : "") + std::string(mode);
    }
    return tree;
}

// A file that cannot be opened gives an empty string, so a search in it finds nothing and the
// caller's check fails.
std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Relative to the share folder, because the system and the per-user install put the same icons
// below different ones.
const std::vector<std::string> kIcons = {
    "/icons/hicolor/16x16/apps/corvane.svg", "/icons/hicolor/24x24/apps/corvane.svg",
    "/icons/hicolor/32x32/apps/corvane.svg", "/icons/hicolor/48x48/apps/corvane.svg",
    "/icons/hicolor/64x64/apps/corvane.svg", "/icons/hicolor/scalable/apps/corvane.svg"};

// `root_` is the staging folder. Helper files such as the program link and the record go to
// `work_`, so that they never show up in a tree of the staging folder.
class InstallTest : public testing::Test {
protected:
    TempFolder root_, work_;
};

}  // namespace

TEST_F(InstallTest, TheModulesEntryAndIconGoInAndComeOutAgain) {
    // Files of others in the same folders stay as they are.
    const std::string root = root_.Path();
    fs::create_directories(root + "/usr/local/share/applications");
    std::ofstream(root + "/usr/local/share/applications/other.desktop") << "[Desktop Entry]\n";
    fs::create_directories(root + CORVANE_NAUTILUS_EXTENSION_DIR);
    std::ofstream(root + CORVANE_NAUTILUS_EXTENSION_DIR + "/other.so") << "x";
    // The snapshot holds modes too, so the last check also fails if the mode of an existing file
    // or folder has changed.
    const auto before = Tree(root);

    const std::string program = "/opt/Del vora $HOME/Corvane";
    std::string output;
    ASSERT_EQ(
        Install({"--root", root, "--program", program, "--build-dir", CORVANE_INSTALL_BUILD_DIR}, &output), 0)
        << output;
    std::map<std::string, std::string> added;
    for (const auto& [path, mode] : Tree(root))
        if (!before.count(path)) added[path] = mode;
    std::map<std::string, std::string> expected = {
        {std::string(CORVANE_NAUTILUS_EXTENSION_DIR) + "/CorvaneShellExt.so", "644"},
        {std::string(CORVANE_KIO_PLUGIN_DIR) + "/CorvaneExt_x64.so", "644"},
        {"/usr/local/share/applications/corvane.desktop", "644"},
        {"/usr/local/share/corvane", "d755"},
        {"/usr/local/share/corvane/shellext-installed", "644"},
        {"/usr/local/share/icons", "d755"},
        {"/usr/local/share/icons/hicolor", "d755"},
        {"/usr/local/share/icons/hicolor/scalable", "d755"},
        {"/usr/local/share/icons/hicolor/scalable/apps", "d755"},
    };
    for (const auto& icon : kIcons) expected["/usr/local/share" + icon] = "644";
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64"}) {
        expected[std::string("/usr/local/share/icons/hicolor/") + size] = "d755";
        expected[std::string("/usr/local/share/icons/hicolor/") + size + "/apps"] = "d755";
    }
    // The Dolphin plug-in's folders under Qt's plug-in folder were made too.
    for (fs::path dir = fs::path(CORVANE_KIO_PLUGIN_DIR); !before.count(dir.string()) && dir != "/";
         dir = dir.parent_path())
        expected[dir.string()] = "d755";
    // Comparing whole maps catches a missing path, an unexpected one and a wrong mode alike.
    EXPECT_EQ(added, expected);
    // The modules start the program at its fixed path.
    EXPECT_NE(Contents(root + CORVANE_NAUTILUS_EXTENSION_DIR + "/CorvaneShellExt.so").find(program),
              std::string::npos);
    EXPECT_NE(Contents(root + CORVANE_KIO_PLUGIN_DIR + "/CorvaneExt_x64.so").find(program),
              std::string::npos);

    ASSERT_EQ(Install({"--root", root, "--uninstall"}, &output), 0) << output;
    EXPECT_EQ(Tree(root), before);
}

TEST_F(InstallTest, TheUsersEntryValidatesAndGLibLaunchesItsAction) {
    // A program path that the entry has to quote.
    const std::string folder = work_.Path() + "/Del vora $HOME";
    fs::create_directories(folder);
    const std::string program = folder + "/Corvane";
    fs::create_symlink(CORVANE_STANDIN, program);
    const std::string record = work_.Path() + "/record";
    setenv("CORVANE_STANDIN_RECORD", record.c_str(), 1);
    // The script reads this as the user's data folder and puts it below the staging root, hence
    // `share` further down.
    setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);

    const std::string root = root_.Path();
    std::string output;
    ASSERT_EQ(Install({"--user", "--root", root, "--program", program}, &output), 0) << output;
    const std::string share = root + "/home/u/.local/share";
    // The closing message names the list of installed files where it is, below the staging folder.
    EXPECT_NE(output.find(" " + share + "/Corvane/shellext-installed lists them"), std::string::npos)
        << output;
    // Folders are left out here. The exact set of files also shows that a per-user install adds
    // neither file-manager module.
    std::set<std::string> files;
    for (const auto& [path, mode] : Tree(root))
        if (mode[0] != 'd') files.insert(path);
    std::set<std::string> expected{"/home/u/.local/share/applications/corvane.desktop",
                                   "/home/u/.local/share/Corvane/shellext-installed"};
    for (const auto& icon : kIcons) expected.insert("/home/u/.local/share" + icon);
    EXPECT_EQ(files, expected);

    const std::string entry = share + "/applications/corvane.desktop";
    EXPECT_EQ(RunCommand({DESKTOP_FILE_VALIDATE, entry}, &output), 0);
    // The validator can print warnings and still exit with 0, so its silence is checked as well.
    EXPECT_EQ(output, "");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_TRUE(info);
    // This null-terminated array belongs to `info` and is not freed, unlike the name and icon
    // strings below.
    const gchar* const* actions = g_desktop_app_info_list_actions(info);
    ASSERT_TRUE(actions && actions[0]);
    EXPECT_STREQ(actions[0], "recover-recycle-bin");
    EXPECT_FALSE(actions[1]);
    gchar* name = g_desktop_app_info_get_action_name(info, "recover-recycle-bin");
    EXPECT_STREQ(name, "Recover any deleted data with Delvora");
    g_free(name);
    gchar* icon = g_icon_to_string(g_app_info_get_icon(G_APP_INFO(info)));
    EXPECT_STREQ(icon, "corvane");
    g_free(icon);

    g_desktop_app_info_launch_action(info, "recover-recycle-bin", nullptr);
    auto launched = standin::WaitForRecord(record);
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->arguments,
              (std::vector<std::string>{"-action", "recovery_recylebin", "-filepath", "empty"}));
    // Without this, the next wait would find the first launch's record at once and read that.
    fs::remove(record);
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
    launched = standin::WaitForRecord(record);
    ASSERT_TRUE(launched);
    EXPECT_TRUE(launched->arguments.empty());
    g_object_unref(info);

    ASSERT_EQ(Install({"--user", "--root", root, "--uninstall"}, &output), 0) << output;
    EXPECT_NE(output.find(" " + share + "/Corvane/shellext-installed listed"), std::string::npos) << output;
    // The staging folder started out empty, so the folders made on the way, from /home down, must
    // be gone too.
    EXPECT_TRUE(Tree(root).empty());
}

// --help describes every option and succeeds; an unknown option fails with the usage line.
TEST_F(InstallTest, HelpDescribesTheOptions) {
    std::string output;
    EXPECT_EQ(Install({"--help"}, &output), 0) << output;
    for (const char* option : {"--user", "--uninstall", "--program PATH", "--root DIR", "--build-dir DIR"})
        EXPECT_NE(output.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n"
                                                                                      << output;
    EXPECT_EQ(Install({"--no-such-option"}, &output), 2);
    // `rfind` with position 0 matches only at the very start, so the usage line has to come first
    // in the output.
    EXPECT_EQ(output.rfind("usage: install-shellext.sh ", 0), 0u) << output;
}

TEST_F(InstallTest, AStagingFolderThatIsNotThereIsRefusedAndNotMade) {
    // Bounded, so that a script that walks up the parents for ever fails instead of hanging the suite.
    const std::string root = root_.Path() + "/missing";
    for (const bool user : {true, false}) {
        std::vector<std::string> command = {"--root", root, "--build-dir", CORVANE_INSTALL_BUILD_DIR};
        if (user) command.push_back("--user");
        // `Install` would put the script first, so the command is built by hand with `timeout` in
        // front, by its full path. A script killed after 120 seconds does not give the expected
        // status 2.
        command.insert(command.begin(), {"/usr/bin/timeout", "-s", "KILL", "120", CORVANE_INSTALL_SCRIPT});
        std::string output;
        EXPECT_EQ(RunCommand(command, &output), 2) << output;
        EXPECT_NE(output.find("staging folder " + root + " is not a folder"), std::string::npos) << output;
        EXPECT_FALSE(fs::exists(root));
    }
}
