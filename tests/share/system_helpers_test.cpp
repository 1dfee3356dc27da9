/*
 * Checks the file-backed registry, system facts, special folders, disk space and startup or
 * shortcut entries against the real file system. Tests that write data make a TempFolder first and
 * then aim HOME or an XDG variable at it with EnvOverride, so the variable is restored before the
 * folder object is destroyed. Registry tests create a key with RegCreateKeyExW and then work on it
 * through CRegistryEx, whose exceptions ThrownMessage turns into comparable text. Tests that ask
 * the host itself mostly compare relations, because its sizes and versions vary. The environment
 * belongs to the whole process, so these tests must not run side by side in threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "UtilTestSupport.h"
#include "file/DiskSpace.h"
#include "registry/RegistryEx.h"
#include "system/KnownFolders.h"
#include "system/SysInfo.h"
#include "system/SystemHelpers.h"

namespace fs = std::filesystem;

namespace {

// Points an environment variable elsewhere for one test.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        // Tells an unset variable from one set to an empty text. old_ is empty in both cases, but
        // the destructor must unset the first and restore the second.
        had_ = old != nullptr;
        // Copied into a string before setenv runs, because the pointer from getenv may no longer
        // be valid once the variable changes.
        if (old) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvOverride() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Returns the text of a std::exception thrown by f, or an empty string if f returns normally.
// Comparing with a non-empty message therefore also proves that something was thrown. Exceptions
// of other types pass through to the caller.
std::string ThrownMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(RegistryEx, ValuesRoundTripThroughTheStore) {
    TempFolder tmp;
    EnvOverride data("XDG_DATA_HOME", tmp.Host());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Corvane\\Test", KEY_WRITE, &key), ERROR_SUCCESS);
    // Only the handle goes away. The key itself stays in the store and is opened again by name
    // below.
    RegCloseKey(key);
    // The root key's name becomes the file name, so each root used in these tests has a file of
    // its own.
    EXPECT_TRUE(fs::exists(tmp.Host("Corvane/HKEY_CURRENT_USER.reg")));

    CRegistryEx reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    reg.Key(L"software\\CORVANE\\test");  // names compare without case
    reg.SetValueName(L"dw");
    // The top bit is set, so a detour through a signed type would show. The fallback 7 passed to
    // GetDword differs from the stored value, so a failed read cannot look like success.
    reg.SetDword(0xA1B2C3D4);
    EXPECT_EQ(reg.GetDword(7), 0xA1B2C3D4u);
    reg.SetValueName(L"text");
    // Stored as an expandable text, yet GetSz must return %PATH% as written, without expanding it.
    reg.SetSz(L"恢复 %PATH%", REG_EXPAND_SZ);
    EXPECT_EQ(reg.GetSz(), L"恢复 %PATH%");
    reg.SetValueName(L"bin");
    const uint8_t bytes[] = {1, 2, 3};
    reg.SetBinary(bytes, 3);
    uint32_t size = 0;
    const uint8_t* read = reg.GetBinary(&size);
    // An assertion rather than an expectation, since read[2] is dereferenced below.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(read[2], 3);

    // A second object sees what the first wrote: the store lives in its file.
    CRegistryEx again;
    again.SetRootKey(HKEY_CURRENT_USER);
    again.Key(L"Software\\Corvane\\Test");
    again.SetValueName(L"TEXT");
    EXPECT_EQ(again.GetSz(), L"恢复 %PATH%");
}

// GetDword also accepts texts holding a number. Its argument is the fallback for a missing value
// or an empty text, while data of the wrong size throws.
TEST(RegistryEx, GetDwordByValueKind) {
    TempFolder tmp;
    EnvOverride data("XDG_DATA_HOME", tmp.Host());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"S", KEY_WRITE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // No root is set here, yet the key created under HKEY_LOCAL_MACHINE is found: that is the
    // default root.
    CRegistryEx reg(L"S");
    const std::pair<const wchar_t*, const wchar_t*> texts[] = {
        {L"num", L"123"}, {L"one", L"7"}, {L"empty", L""}};
    for (const auto& [name, text] : texts) {
        reg.SetValueName(name);
        reg.SetSz(text);
    }
    // The fallback 99 matches none of the stored numbers, so a result of 99 can only mean that the
    // fallback was taken.
    const std::pair<const wchar_t*, uint32_t> cases[] = {
        {L"missing", 99},
        {L"num", 123},
        {L"one", 7},  // a one-character text is read as text, not as its 4 bytes
        {L"empty", 99},
    };
    for (const auto& [name, want] : cases) {
        reg.SetValueName(name);
        EXPECT_EQ(reg.GetDword(99), want) << name;
    }
    reg.SetValueName(L"short");
    // Two bytes are too few for a 32-bit number, and the message gives the actual and the needed
    // size: 2 != 4. The number in the type messages is the stored type: 3 for REG_BINARY here, 1
    // for REG_SZ below.
    const uint8_t two[] = {1, 2};
    reg.SetBinary(two, 2);
    EXPECT_EQ(ThrownMessage([&] { reg.GetDword(0); }), "Err:2 != 4,short,CRegistryEx::GetDword");
    EXPECT_EQ(ThrownMessage([&] { reg.GetSz(); }), "Err:type not match(3),short,CRegistryEx::GetSz");
    reg.SetValueName(L"num");
    EXPECT_EQ(ThrownMessage([&] { reg.GetBinary(); }), "Err:type not match(1),num,CRegistryEx::GetBinary");
    // A missing value is no error for the typed getters: they answer with an empty text or a null
    // pointer, and only a type mismatch throws.
    reg.SetValueName(L"missing");
    EXPECT_EQ(reg.GetSz(), L"");
    EXPECT_EQ(reg.GetBinary(), nullptr);
}

TEST(RegistryEx, KeysAndDeletion) {
    TempFolder tmp;
    EnvOverride data("XDG_DATA_HOME", tmp.Host());
    CRegistryEx reg;
    // The failed open leaves the object without a key, and the checks down to DeleteValue depend
    // on that state. The getters and DelSubHKey throw, whereas DeleteValue just returns false.
    EXPECT_EQ(ThrownMessage([&] { reg.Key(L"No\\Such"); }), "Err:2,No\\Such,CRegistryEx::Key");
    EXPECT_EQ(reg.GetKey(), nullptr);
    EXPECT_EQ(ThrownMessage([&] { reg.GetDword(0); }), "Err:hKey is null,,CRegistryEx::GetDword");
    EXPECT_EQ(ThrownMessage([&] { reg.GetBinary(); }), "Err:hRegKey is null,,CRegistryEx::GetBinary");
    EXPECT_EQ(ThrownMessage([&] { reg.DelSubHKey(L"x"); }), "Err:hKey ==NULL,CRegistryEx::DelSubHKey");
    EXPECT_FALSE(reg.DeleteValue());

    HKEY key = nullptr;
    // Creating the deepest key also creates its parents, so A can be opened by itself below.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"A\\B\\C", KEY_WRITE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    reg.Key(L"A");
    reg.SetValueName(L"v");
    reg.SetDword(1);
    EXPECT_TRUE(reg.DeleteValue());
    EXPECT_TRUE(reg.DeleteValue());  // a missing value is already deleted
    EXPECT_EQ(reg.DelSubHKey(L"missing"), ERROR_FILE_NOT_FOUND);
    // B still holds C, so the plain delete throws and leaves the branch alone. A missing subkey,
    // by contrast, is reported through the return value. Only the recursive variant removes B
    // together with C.
    EXPECT_EQ(ThrownMessage([&] { reg.DelSubHKey(L"B"); }), "Err:1020,B,CRegistryEx::DelSubHKey");
    EXPECT_EQ(reg.DelSubHKeyRecurse(L"B"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A\\B\\C", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryEx, ReadOnlyHiveOpensForReading) {
    TempFolder tmp;
    EnvOverride data("XDG_DATA_HOME", tmp.Host());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"R", KEY_WRITE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Others may enter both folders but not write in them, and the hive file is readable only. The
    // child needs this to reach the file once it has given up its privileges.
    chmod(tmp.Host().c_str(), 0755);
    chmod(tmp.Host("Corvane").c_str(), 0755);
    chmod(tmp.Host("Corvane/HKEY_LOCAL_MACHINE.reg").c_str(), 0444);
    // File permissions do not bind root: the checks run in a child without privileges.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change its group. Exit code 10 lies outside the failure bits, whose sum is at most 7.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        // Each check has its own bit, so the exit status names what failed: 3 means a wrong
        // fallback and a wrong message, 4 an unexpected exception.
        int failures = 0;
        try {
            CRegistryEx reg(L"R", L"v");  // read-write refused, the read-only retry succeeds
            // The value v was never written, so a working read-only key yields the fallback 5.
            failures |= reg.GetDword(5) == 5u ? 0 : 1;
            failures |= ThrownMessage([&] { reg.SetDword(1); }) == "Err:5,v,CRegistryEx::SetRegData" ? 0 : 2;
        } catch (...) {
            failures |= 4;
        }
        // _exit skips destructors and exit handlers, so the child does not run the TempFolder
        // cleanup that belongs to the parent.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status is meaningful only after a normal exit, so a child killed by a signal has to
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The view flag follows from the path: a WOW6432Node component selects the 32-bit view, other
// paths the 64-bit one. Both results assume a 64-bit system, hence the skip.
TEST(RegistryEx, ViewAccess) {
    if (CSysInfo::GetOsBits() != 64) GTEST_SKIP() << "32-bit machine";
    EXPECT_EQ(RegViewAccess(KEY_READ, L"SOFTWARE\\WOW6432Node\\x"), KEY_READ | KEY_WOW64_32KEY);
    EXPECT_EQ(RegViewAccess(KEY_READ, L"SOFTWARE\\x"), KEY_READ | KEY_WOW64_64KEY);
}

TEST(SysInfo, OsRelease) {
    OsVersionInfo info;
    // PRETTY_NAME wins over NAME, quotes are removed and the comment line is ignored. A version
    // without a dot, such as 12, gets the minor number 0.
    ASSERT_TRUE(OsVersionFromOsRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n# x\n",
        info));
    EXPECT_EQ(info.majorVersion, 12u);
    EXPECT_EQ(info.minorVersion, 0u);
    EXPECT_EQ(info.prettyName, L"Debian GNU/Linux 12 (bookworm)");
    // The parts of 22.04.3 are read as decimal numbers, so 04 gives 4 and the third part becomes
    // the build number. An unquoted NAME is accepted too.
    ASSERT_TRUE(OsVersionFromOsRelease("NAME=Ubuntu\nVERSION_ID=\"22.04.3\"\n", info));
    EXPECT_EQ(info.minorVersion, 4u);
    EXPECT_EQ(info.buildNumber, 3u);
    EXPECT_FALSE(OsVersionFromOsRelease("", info));

    // This machine: names from its os-release, never a Windows edition.
    EXPECT_NE(CSysInfo::GetOsDisplayName(), L"");
    EXPECT_FALSE(CSysInfo::IsWin10());
    EXPECT_EQ(CSysInfo::GetProgramBits(), 64);
    // Starting from 1 shows that the failing call still overwrites the width with 0.
    int w = 1, h = 1;
    EXPECT_FALSE(CSysInfo::GetScreenSize(w, h));
    EXPECT_EQ(w, 0);
}

TEST(SpecialFolder, XdgUserDirectories) {
    const std::string dirs =
        "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"/srv/music/\"\n";
    EXPECT_EQ(XdgUserDir(dirs, "/home/u", "DESKTOP"), "/home/u/Schreibtisch");
    EXPECT_EQ(XdgUserDir(dirs, "/home/u", "MUSIC"), "/srv/music");
    // With entries present, a name that is not listed falls back to the home folder itself.
    // Without any entries DESKTOP still gets its own subfolder, as the next check shows.
    EXPECT_EQ(XdgUserDir(dirs, "/home/u", "DOCUMENTS"), "/home/u");
    EXPECT_EQ(XdgUserDir("", "/home/u", "DESKTOP"), "/home/u/Desktop");

    TempFolder tmp;
    EnvOverride home("HOME", tmp.Host());
    EnvOverride config("XDG_CONFIG_HOME", tmp.Host("config"));
    EnvOverride data("XDG_DATA_HOME", tmp.Host("data"));
    fs::create_directories(tmp.Host("config"));
    // Only the download folder is listed, so the desktop below comes from the fallback.
    tmp.WriteFile("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n");
    EXPECT_EQ(CSysSpecialFolder::GetDesktop(), tmp.Win(L"Desktop\\"));
    EXPECT_EQ(CSysSpecialFolder::GetDownloadsDir(), tmp.Win(L"Dl"));  // no trailing separator
    EXPECT_EQ(CSysSpecialFolder::GetCommonAppDataDir(), tmp.Win(L"data\\"));
    EXPECT_EQ(CSysSpecialFolder::GetProfileDir(), tmp.Win() + L"\\");
    EXPECT_EQ(CSysSpecialFolder::GetStartupDir(), tmp.Win(L"config\\autostart\\"));
    EXPECT_EQ(CSysSpecialFolder::GetFavoritesDir(), L"");  // no such folder here
    // DOCUMENTS is not listed, so the result is the home folder, the same as the profile folder.
    EXPECT_EQ(CSysSpecialFolder::GetDocumentsDir(), tmp.Win() + L"\\");
}

TEST(DiskSpace, VolumesAndErrors) {
    TempFolder tmp;
    uint64_t free = 0, total = 0;
    std::wstring error;
    EXPECT_TRUE(GetDiskSpace(L"C:", free, total, error));
    EXPECT_GT(total, 0u);
    // Neither the file nor its folders exist, and the path has the long-path prefix. Space can
    // still be asked for before anything is created there, and the error text stays empty.
    EXPECT_TRUE(GetDiskSpace(L"\\\\?\\" + tmp.Win(L"not\\yet\\there.txt"), free, total, error)) << error;
    EXPECT_EQ(error, L"");
    EXPECT_FALSE(GetDiskSpace(L"C", free, total, error));
    EXPECT_EQ(error, L"Err:GetDiskSpace,路径非法,C");
    EXPECT_FALSE(GetDiskSpace(L"\\\\srv\\share\\x", free, total, error));
    // rfind with position 0 is a prefix test. The text after the last comma is left open.
    EXPECT_EQ(error.rfind(L"Err:GetDiskSpace,无法获取磁盘容量,\\\\srv\\share\\x,", 0), 0u);

    // A mount point is its own volume: /dev (devtmpfs) and /proc report their own sizes, not the root's.
    uint64_t rootFree = 0, rootTotal = 0, procFree = 0, procTotal = 0;
    ASSERT_TRUE(GetDiskSpace(L"C:\\", rootFree, rootTotal, error));
    ASSERT_TRUE(GetDiskSpace(L"C:\\proc\\self", procFree, procTotal, error));
    EXPECT_NE(procTotal, rootTotal);
    float ratio = 0;
    EXPECT_TRUE(GetDiskFreeRatio(L"C:\\", ratio, error));
    EXPECT_GT(ratio, 0.0f);
    // No volume can offer this many bytes, so the answer is false on any machine.
    EXPECT_FALSE(HasFreeSpace(L"C:\\", UINT64_MAX));
    const std::wstring largest = FindLargestDrive(false, DRIVE_UNKNOWN);
    if (!largest.empty()) {
        EXPECT_EQ(largest.substr(1), L":\\");
    }
}

// Startup entries and shortcuts are both desktop files. The name becomes a file name under
// autostart in the configuration folder, which is why empty names and names with path parts are
// refused.
TEST(SystemHelpers, StartAtLogInAndShortcuts) {
    TempFolder tmp;
    EnvOverride config("XDG_CONFIG_HOME", tmp.Host("config"));
    EXPECT_FALSE(IsRunAtStartup(L"Corvane"));
    ASSERT_TRUE(SetRunAtStartup(true, L"Corvane", L"/opt/corvane/Corvane --tray"));
    EXPECT_TRUE(IsRunAtStartup(L"Corvane"));
    EXPECT_NE(tmp.ReadFile("config/autostart/Corvane.desktop").find("Exec=/opt/corvane/Corvane --tray\n"),
              std::string::npos);
    EXPECT_FALSE(SetRunAtStartup(true, L"Corvane", L"x\nHidden=true"));  // no extra keys smuggled in
    EXPECT_FALSE(SetRunAtStartup(true, L"../evil", L"x"));
    EXPECT_FALSE(SetRunAtStartup(true, L"", L"x"));
    EXPECT_TRUE(SetRunAtStartup(false, L"Corvane", L""));
    EXPECT_FALSE(IsRunAtStartup(L"Corvane"));

    // The .lnk ending is replaced by .desktop, and the test does not create the links folder
    // beforehand.
    ASSERT_TRUE(CreateShortcut(tmp.Win(L"links\\Corvane.lnk"), L"/opt/my app/Corvane", L"--scan",
                               L"Recover files", L"", 0));
    const std::string entry = tmp.ReadFile("links/Corvane.desktop");
    // The program path is quoted because of its blank, while the arguments follow unquoted so that
    // they stay separate.
    EXPECT_NE(entry.find("Exec=\"/opt/my app/Corvane\" --scan\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Comment=Recover files\n"), std::string::npos);
    EXPECT_FALSE(CreateShortcut(tmp.Win(L"x.lnk"), L"/bin/true", L"a\nb", L"", L"", 0));
}

TEST(SystemHelpers, NotAvailableAnswersAndFacts) {
    EXPECT_EQ(ExitWindowsWithMode(1, false), 0);
    EXPECT_EQ(ExitWindowsWithMode(3, false), 0);
    EXPECT_EQ(EnableShutdownPrivilege(), 0);
    EXPECT_EQ(HasD3DCompiler(), 0);
    EXPECT_FALSE(CanUseD3DCompiler());
    EXPECT_EQ(IsWow64(), 0);
    EXPECT_FALSE(IsWindows10OrLater());
    const FileVersion v = GetFileVersion(L"C:\\bin\\ls");
    EXPECT_EQ(v.major + v.minor + v.build + v.revision, 0u);
    EXPECT_EQ(GetWindowsVersion(), GetWindowsVersion());
    EXPECT_NE(GetProcessorClass(), 2);

    wchar_t drives[64];
    ASSERT_EQ(GetDriveStringsUnelevated(64, drives), 0u);
    EXPECT_STREQ(drives, L"C:\\");
    EXPECT_EQ(GetDriveStringsUnelevated(3, drives), 122u);
    // Starts at a value that the check below rejects, so flags left unset are noticed. The
    // returned answer is ignored, as it depends on the host's network.
    int flags = -1;
    IsInternetConnected(&flags);
    EXPECT_TRUE(flags == 0 || flags == 2);

    sem_t sem;
    ASSERT_EQ(sem_init(&sem, 0, 1), 0);
    int previous = -1;
    // The count starts at 1 and is raised by 2: previous reports 1 and the semaphore ends at 3.
    EXPECT_TRUE(ReleaseSemaphoreRetry(&sem, 2, &previous));
    EXPECT_EQ(previous, 1);
    int value = 0;
    sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 3);
    sem_destroy(&sem);
    EXPECT_FALSE(ReleaseSemaphoreRetry(nullptr, 1, nullptr));
}

}  // namespace
