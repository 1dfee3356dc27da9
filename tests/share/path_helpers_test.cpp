/*
 * Covers the mapping between Windows-style paths and host paths, and the string helpers that take
 * such paths apart. HostPathOf and WindowsPathOf are tested with a fixed letter table, so their
 * results do not depend on the machine's mounts. Most helpers work on the text alone, but some
 * look at the disk to tell a folder with a dot in its name from a file; those cases create real
 * folders in a TempFolder.
 */
#include <gtest/gtest.h>

#include "UtilTestSupport.h"
#include "path/HostPath.h"
#include "path/PathHelpers.h"

namespace {

// C stands for the root and D for a mount below it, so a path under /media/usb matches both and
// the deeper mount has to win.
const std::vector<storage::DriveLetter> kLetters = {
    {L'C', "", "/", "ext4"},
    {L'D', "/dev/sdb1", "/media/usb", "vfat"},
};

TEST(HostPath, WindowsFormToHost) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"C:\\a\\b", "/a/b"},
        {L"c:/a", "/a"},
        {L"C:\\", "/"},
        {L"D:\\x\\y.txt", "/media/usb/x/y.txt"},
        {L"D:", "/media/usb"},
        {L"\\\\?\\D:\\x", "/media/usb/x"},
        {L"\\\\srv\\share\\x", ""},  // network shares are not available
        {L"\\\\?\\UNC\\srv\\share\\x", ""},
        {L"E:\\x", ""},  // no such letter
        {L"\\home\\u", "/home/u"},
        {L"/home/u", "/home/u"},
        {L"a\\b", "a/b"},
        {L"", ""},
    };
    // The letter is matched in either case and replaced by its mount point: D:\x\y.txt becomes
    // /media/usb/x/y.txt. Paths without a letter only have their separators turned. An empty
    // result means the host has no such place.
    for (const auto& [win, host] : cases) EXPECT_EQ(HostPathOf(win, kLetters), host) << win;
}

TEST(HostPath, HostToWindowsForm) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"/", L"C:\\"},
        {"/home/u/a.txt", L"C:\\home\\u\\a.txt"},
        {"/media/usb", L"D:\\"},
        {"/media/usb/x/y", L"D:\\x\\y"},
        {"/media/usbstick/z", L"C:\\media\\usbstick\\z"},  // a mount point counts by whole components
    };
    for (const auto& [host, win] : cases) EXPECT_EQ(WindowsPathOf(host, kLetters), win) << host;
}

TEST(PathHelpers, SeparatorsAndComparison) {
    std::wstring p = L"a/b\\c//d";
    ToBackslashPath(p);
    EXPECT_EQ(p, L"a\\b\\c\\\\d");
    // The two leading backslashes of a network share stay, so the path is still recognisable as
    // one.
    EXPECT_EQ(ToSlashPathCopy(L"\\\\srv\\x\\y"), L"\\\\srv/x/y");
    // Only one separator is removed, even when several trail.
    EXPECT_EQ(RemoveTrailingSeparator(L"C:\\a\\\\"), L"C:\\a\\");
    std::wstring empty;
    // An empty path stays empty; a lone backslash would name the root.
    AddTrailingBackslash(empty);
    EXPECT_EQ(empty, L"");
    std::wstring folder = L"C:/a";
    AddTrailingBackslash(folder);
    EXPECT_EQ(folder, L"C:\\a\\");
    EXPECT_TRUE(IsSamePath(L"C:/Data/", L"c:\\data"));
    // Two empty paths do not count as the same path.
    EXPECT_FALSE(IsSamePath(L"", L""));
    EXPECT_FALSE(IsSamePath(L"C:\\a", L"C:\\b"));
}

TEST(PathHelpers, GetFullPath) {
    const std::pair<std::wstring, std::wstring> ok[] = {
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"C:/a//b", L"C:\\a\\b"},
        {L"\\\\?\\C:\\a", L"C:\\a"},
        {L"C:\\a\\", L"C:\\a\\"},
        {L"C:\\", L"C:\\"},
        {L"\\\\srv\\share\\d\\..\\e", L"\\\\srv\\share\\e"},
    };
    for (const auto& [in, want] : ok) {
        std::wstring out;
        EXPECT_TRUE(GetFullPath(in, out)) << in;
        EXPECT_EQ(out, want) << in;
    }
    // Going above the root fails: in C:\a\..\.. the first step cancels a and the second would
    // leave C:\. The old content shows that a failure also empties the output.
    for (const wchar_t* bad : {L"", L"C:\\..", L"C:\\a\\..\\.."}) {
        std::wstring out = L"old";
        EXPECT_FALSE(GetFullPath(bad, out)) << bad;
        EXPECT_EQ(out, L"");
    }
    std::wstring out;
    // A relative path is taken from the current folder, written in its Windows form.
    ASSERT_TRUE(GetFullPath(L"x\\y", out));
    EXPECT_EQ(out, WindowsPathOf(std::filesystem::current_path().string()) + L"\\x\\y");
}

TEST(PathHelpers, SplitPath) {
    struct {
        std::wstring in;
        std::wstring drive, folder, name, ext, last, driveAndFolder;
    } const cases[] = {
        {L"C:\\a\\b\\f.txt", L"C:\\", L"a\\b\\", L"f", L".txt", L"b", L"C:\\a\\b\\"},
        {L"C:\\f.txt", L"C:\\", L"", L"f", L".txt", L"", L"C:\\"},
        {L"C:/a/b.tar.gz", L"C:\\", L"a\\", L"b.tar", L".gz", L"a", L"C:\\a\\"},
        {L"\\\\srv\\share\\d\\f.txt", L"", L"\\\\srv\\share\\d\\", L"f", L".txt", L"d",
         L"\\\\srv\\share\\d\\"},
    };
    // The extension starts at the last dot, so b.tar.gz splits into b.tar and .gz. The last part
    // is the innermost folder's name, empty for a file in the root. A share has no drive, so its
    // server and share names stay in the folder.
    for (const auto& c : cases) {
        std::wstring d, f, n, e, l, df;
        ASSERT_TRUE(SplitPath(c.in.c_str(), d, f, n, e, l, df)) << c.in;
        EXPECT_EQ(d, c.drive) << c.in;
        EXPECT_EQ(f, c.folder) << c.in;
        EXPECT_EQ(n, c.name) << c.in;
        EXPECT_EQ(e, c.ext) << c.in;
        EXPECT_EQ(l, c.last) << c.in;
        EXPECT_EQ(df, c.driveAndFolder) << c.in;
    }
    TempFolder tmp;
    // The folder really exists, so its dot starts no extension: the whole path counts as folder,
    // with a backslash added.
    std::filesystem::create_directory(tmp.Host("sub.dir"));
    std::wstring d, f, n, e, l, df;
    ASSERT_TRUE(SplitPath(tmp.Win(L"sub.dir").c_str(), d, f, n, e, l, df));
    EXPECT_EQ(n, L"");
    EXPECT_EQ(e, L"");
    EXPECT_EQ(l, L"sub.dir");
    EXPECT_EQ(df, tmp.Win(L"sub.dir\\"));
    // A folder name of 260 characters is too long, and the split reports failure.
    EXPECT_FALSE(SplitPath((L"C:\\" + std::wstring(260, L'a') + L"\\f.txt").c_str(), d, f, n, e, l, df));
    EXPECT_EQ(ReplaceExtension(L"C:\\a\\b.txt", L".bak"), L"C:\\a\\b.bak");
}

TEST(PathHelpers, FolderNameAndExtension) {
    TempFolder tmp;
    std::filesystem::create_directory(tmp.Host("v1.2"));
    EXPECT_EQ(GetPathDirectory(L"C:\\"), L"C:\\");
    EXPECT_EQ(GetPathDirectory(L"name.txt"), L"");
    // Nothing exists at this path, so its last part is taken for a file. The existing v1.2 below
    // is returned whole, without an added backslash.
    EXPECT_EQ(GetPathDirectory(L"C:/nowhere/b.txt"), L"C:\\nowhere\\");
    EXPECT_EQ(GetPathDirectory(L"C:\\b.txt"), L"C:\\");
    EXPECT_EQ(GetPathDirectory(tmp.Win(L"v1.2")), tmp.Win(L"v1.2"));
    EXPECT_EQ(ParentFolderOf(L"C:\\a\\b\\"), L"C:\\a\\");
    // Without a separator there is no parent to cut to, and the name itself comes back with a
    // backslash.
    EXPECT_EQ(ParentFolderOf(L"name"), L"name\\");
    EXPECT_EQ(ParentFolderOf(L"C:/a/b"), L"C:\\a\\");
    EXPECT_EQ(FileNameOf(L"C:\\a\\b.txt"), L"b.txt");
    EXPECT_EQ(ExtensionOf(L"C:\\a.b\\c"), L"");
    EXPECT_EQ(ExtensionOf(L"x.tar.gz"), L".gz");
    // A space after the dot means that it starts no extension.
    EXPECT_EQ(ExtensionOf(L"a. b"), L"");
    EXPECT_EQ(ExtensionOf(tmp.Win(L"v1.2")), L"");
}

TEST(PathHelpers, PathAppendName) {
    const std::tuple<int, std::wstring> cases[] = {
        {0, L"C:/a/_1b.txt"}, {1, L"C:/a/b_1.txt"}, {2, L"C:/a/_1b_1.txt"}};
    // Kind 0 puts the text before the name, 1 between name and extension, and 2 in both places.
    // The trailing separator is dropped, and the result uses forward slashes.
    for (const auto& [kind, want] : cases) {
        std::wstring out;
        EXPECT_TRUE(PathAppendName(L"C:\\a\\b.txt\\", L"_1", kind, out));
        EXPECT_EQ(out, want);
    }
    std::wstring out;
    EXPECT_FALSE(PathAppendName(L"C:\\a\\b.txt", L"_1", 3, out));
    // On an unknown kind the output carries the error message with the number instead of a path,
    // so callers must check the return value before using it.
    EXPECT_EQ(out, L"PathAppendName->未知路径操作类型:3");
}

}  // namespace
