/*
 * Runs the file, folder, digest and Base64 helpers on real files and checks what they return, what
 * ends up on disk and what must stay untouched. A test that needs files makes its own TempFolder.
 * Its Win() paths go to the helpers, while Host() paths go to std::filesystem and POSIX calls, so
 * that setup and checks do not depend on the code being tested. Much of the weight lies on edges:
 * empty or missing files, folders in place of files, sizes from 4 GiB up, and links that lead out
 * of a deleted tree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "UtilTestSupport.h"
#include "file/FileAccess.h"
#include "file/FileReadWriteBytes.h"
#include "file/FolderHelpers.h"
#include "md5/Md5Hex.h"
#include "text/Base64.h"

namespace fs = std::filesystem;

namespace {

TEST(FileReadWriteBytes, WriteAndReadWholeFiles) {
    TempFolder tmp;
    std::string data(10000, '\0');
    // Because 31 is odd, the pattern runs through all 256 byte values before it repeats, so zero
    // bytes and bytes above 127 are written and read back as well.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    CFileReadWriteBytes io;
    ASSERT_TRUE(io.Write(tmp.Win(L"a.bin"), data, false));
    EXPECT_EQ(io.GetWrittenTotal(), 10000u);
    // The last argument chooses between replacing (false) and appending (true), so the file now
    // has 10000 + 4 bytes.
    EXPECT_TRUE(io.Write(tmp.Win(L"a.bin"), "tail", true));
    EXPECT_EQ(tmp.ReadFile("a.bin"), data + "tail");

    CFileReadWriteBytes reader;
    const unsigned char* bytes = reader.Read(tmp.Win(L"a.bin"));
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(reader.GetReadSize(), 10004u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 10004), data + "tail");
    // A zero byte follows the content and is not counted in the size, so the buffer is one byte
    // longer than the file.
    EXPECT_EQ(bytes[10004], 0);
    tmp.WriteFile("b.bin", "other");
    EXPECT_EQ(reader.Read(tmp.Win(L"b.bin")), bytes);  // one object reads one file

    // A write of no bytes empties the file and keeps the remembered path.
    EXPECT_TRUE(io.Write(tmp.Win(L"b.bin"), nullptr, 0, false));
    EXPECT_EQ(tmp.ReadFile("b.bin"), "");
    EXPECT_EQ(io.GetPath(), tmp.Win(L"a.bin"));

    CFileReadWriteBytes empty;
    // An empty file still gives a pointer. Null is kept for failure, and the size tells that there
    // was nothing to read.
    ASSERT_NE(empty.Read(tmp.Win(L"b.bin")), nullptr);
    EXPECT_EQ(empty.GetReadSize(), 0u);
    CFileReadWriteBytes missing;
    EXPECT_EQ(missing.Read(tmp.Win(L"none")), nullptr);
    EXPECT_EQ(missing.Read(tmp.Win()), nullptr);  // a folder
}

TEST(FileAccess, WriteFileBytes) {
    TempFolder tmp;
    // No bytes is refused before the file is created, unlike CFileReadWriteBytes::Write, which
    // empties the file in that case.
    EXPECT_FALSE(WriteFileBytes(tmp.Win(L"x"), reinterpret_cast<const unsigned char*>(""), 0));
    EXPECT_FALSE(fs::exists(tmp.Host("x")));
    EXPECT_FALSE(WriteFileBytes(L"", reinterpret_cast<const unsigned char*>("a"), 1));
    tmp.WriteFile("x", "longer old text");
    // The old 15 bytes must be cut away: without truncation the file would read "newger old text".
    EXPECT_TRUE(WriteFileBytes(tmp.Win(L"x"), reinterpret_cast<const unsigned char*>("new"), 3));
    EXPECT_EQ(tmp.ReadFile("x"), "new");

    // A length of exactly 4 GiB is written whole (to the null device, from untouched zero pages).
    const uint64_t fourGiB = uint64_t(4) << 30;
    void* zeros = mmap(nullptr, fourGiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    // 4 GiB is 2^32, whose low 32 bits are all zero. A length narrowed to 32 bits would become 0,
    // which the function refuses.
    EXPECT_TRUE(WriteFileBytes(L"/dev/null", static_cast<const unsigned char*>(zeros), fourGiB));
    munmap(zeros, fourGiB);
}

TEST(FileAccess, KindsAndSizes) {
    TempFolder tmp;
    tmp.WriteFile("f", "12345");
    tmp.WriteFile("ro", "x");
    chmod(tmp.Host("ro").c_str(), 0444);
    fs::create_directory(tmp.Host("d"));
    // A sparse file beyond 4 GiB.
    const uint64_t big = (uint64_t(5) << 30) + 7;
    {
        const int fd = open(tmp.Host("big").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the file takes almost no disk space. Its size
        // is 5368709127; cut to 32 bits it would come out as 1073741831.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(big)), 0);
        close(fd);
    }
    // A size of -1 marks a missing name or a folder, because 0 is a valid size for an empty file.
    struct {
        std::wstring name;
        bool exists, dir, regular, readOnly;
        int64_t size;
    } const cases[] = {
        {L"f", true, false, true, false, 5},
        {L"ro", true, false, true, true, 1},
        {L"d", true, true, false, false, -1},
        {L"big", true, false, true, false, static_cast<int64_t>(big)},
        {L"none", false, false, false, false, -1},
    };
    for (const auto& c : cases) {
        const std::wstring p = tmp.Win(c.name);
        EXPECT_EQ(PathExists(p), c.exists) << p;
        EXPECT_EQ(IsDirectory(p), c.dir) << p;
        EXPECT_EQ(IsRegularFile(p), c.regular) << p;
        EXPECT_EQ(IsReadOnlyFile(p), c.readOnly) << p;
        EXPECT_EQ(GetFileSize64(p.c_str()), c.size) << p;
    }
    EXPECT_EQ(GetFileSize64(nullptr), -1);

    EXPECT_TRUE(CanOpenForWrite(tmp.Win(L"f")));
    const int holder = open(tmp.Host("f").c_str(), O_RDONLY);
    // flock locks belong to the open file description, not to the process, so this lock conflicts
    // with a second open made by the same test.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(CanOpenForWrite(tmp.Win(L"f")));
    EXPECT_FALSE(CanOpenExclusive(tmp.Win(L"f")));
    // Closing the one descriptor drops the lock, which is why the exclusive open succeeds on the
    // next line.
    close(holder);
    EXPECT_TRUE(CanOpenExclusive(tmp.Win(L"f")));
    EXPECT_FALSE(CanOpenForWrite(tmp.Win(L"d")));
}

TEST(FileAccess, MoveCopyDelete) {
    TempFolder tmp;
    fs::create_directories(tmp.Host("dst"));
    tmp.WriteFile("a.txt", "A");
    tmp.WriteFile("dst/a.txt", "old");
    // Onto an existing name: renamed, both kept.
    ASSERT_TRUE(MoveFiles(tmp.Win(L"a.txt"), tmp.Win(L"dst"), true));
    EXPECT_EQ(tmp.ReadFile("dst/a.txt"), "old");
    EXPECT_EQ(tmp.ReadFile("dst/a (2).txt"), "A");
    // Without renaming the existing file is replaced.
    tmp.WriteFile("a.txt", "B");
    // Here the target is a full file name, while the calls around it name the folder to move into.
    ASSERT_TRUE(MoveFiles(tmp.Win(L"a.txt"), tmp.Win(L"dst\\a.txt"), false));
    EXPECT_EQ(tmp.ReadFile("dst/a.txt"), "B");
    EXPECT_FALSE(fs::exists(tmp.Host("a.txt")));
    // A move that cannot happen is reported.
    EXPECT_FALSE(MoveFiles(tmp.Win(L"missing"), tmp.Win(L"dst"), false));
    // Several names separated by NUL characters.
    tmp.WriteFile("m1", "1");
    tmp.WriteFile("m2", "2");
    // One NUL stands between the two names, and the list ends with the string itself; no extra NUL
    // is appended.
    ASSERT_TRUE(MoveFiles(tmp.Win(L"m1") + std::wstring(1, L'\0') + tmp.Win(L"m2"), tmp.Win(L"dst"), false));
    EXPECT_EQ(tmp.ReadFile("dst/m2"), "2");

    // A copied tree keeps its links as links.
    fs::create_symlink("/etc/hostname", tmp.Host("dst/link"));
    // The target does not exist yet, so dst is copied as copy itself and its files lie directly in
    // copy, not in copy/dst.
    ASSERT_TRUE(CopyFiles(tmp.Win(L"dst"), tmp.Win(L"copy")));
    EXPECT_TRUE(fs::is_symlink(tmp.Host("copy/link")));
    EXPECT_EQ(tmp.ReadFile("copy/m1"), "1");

    EXPECT_TRUE(DeleteFiles(tmp.Win(L"copy")));
    EXPECT_FALSE(fs::exists(tmp.Host("copy")));
    // Deleting the copied link must not reach the file it points to. The check relies on the
    // machine having /etc/hostname.
    EXPECT_TRUE(fs::exists("/etc/hostname"));
    EXPECT_FALSE(DeleteFiles(tmp.Win(L"copy")));
}

TEST(FolderHelpers, DeleteFolderContentsStaysInsideTheFolder) {
    TempFolder tmp;
    fs::create_directories(tmp.Host("outside/keep"));
    tmp.WriteFile("outside/keep/precious.txt", "x");
    tmp.WriteFile("outside/file.txt", "y");
    fs::create_directories(tmp.Host("tree/sub/deeper"));
    tmp.WriteFile("tree/a.log", "1");
    tmp.WriteFile("tree/b.txt", "2");
    tmp.WriteFile("tree/sub/deeper/c.txt", "3");
    // Both links lead out of the tree. A deletion that followed them would remove the files under
    // outside, which are checked further down.
    fs::create_directory_symlink(tmp.Host("outside/keep"), tmp.Host("tree/sub/dirlink"));
    fs::create_symlink(tmp.Host("outside/file.txt"), tmp.Host("tree/filelink"));

    // A pattern deletes only what matches.
    EXPECT_EQ(DeleteFolderContents(tmp.Win(L"tree\\*.log").c_str(), false), 1);
    EXPECT_FALSE(fs::exists(tmp.Host("tree/a.log")));
    EXPECT_TRUE(fs::exists(tmp.Host("tree/b.txt")));

    // The 1 means success and is not a count: this call removes b.txt, c.txt and both links.
    EXPECT_EQ(DeleteFolderContents(tmp.Win(L"tree").c_str(), false), 1);
    EXPECT_TRUE(fs::is_directory(tmp.Host("tree/sub/deeper")));  // folders emptied, kept
    EXPECT_FALSE(fs::exists(tmp.Host("tree/sub/deeper/c.txt")));
    // symlink_status looks at the link itself. A plain exists follows it, and would miss a
    // leftover link whose target had gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Host("tree/sub/dirlink"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Host("tree/filelink"))));
    EXPECT_EQ(tmp.ReadFile("outside/keep/precious.txt"), "x");
    EXPECT_EQ(tmp.ReadFile("outside/file.txt"), "y");

    EXPECT_EQ(DeleteFolderTree(tmp.Win(L"tree").c_str(), false), 0);  // subfolders left, so it stays
    // With true the subfolders go as well, which leaves the folder empty so that it can be removed
    // itself.
    EXPECT_EQ(DeleteFolderTree(tmp.Win(L"tree").c_str(), true), 1);
    EXPECT_FALSE(fs::exists(tmp.Host("tree")));
    EXPECT_EQ(DeleteFolderContents(tmp.Win(L"tree").c_str(), true), 0);  // a missing folder is a failure
}

TEST(FolderHelpers, CreateAndProbeFolders) {
    TempFolder tmp;
    // The results differ by cause: 22 for a null path, -1 where a folder cannot be made, and 0 for
    // success, which includes a folder that already exists.
    EXPECT_EQ(CreateDirectoryTree(nullptr), 22);
    EXPECT_EQ(CreateDirectoryTree(tmp.Win(L"a\\b\\c\\").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(tmp.Host("a/b/c")));
    EXPECT_EQ(CreateDirectoryTree(tmp.Win(L"a").c_str()), 0);
    tmp.WriteFile("file", "");
    EXPECT_EQ(CreateDirectoryTree(tmp.Win(L"file\\x").c_str()), -1);
    EXPECT_EQ(CreateDirectoryShell(tmp.Win(L"file")), -1);  // a file of that name is no folder
    EXPECT_EQ(CreateDirectoryShell(tmp.Win(L"a")), 0);
    EXPECT_TRUE(CreateDirectoriesForPath(tmp.Win(L"p/q")));
    // Creates the path up to the last separator: n and n/m are made, and the last piece is left
    // for the caller to create as a file.
    EXPECT_EQ(EnsureParentFolder(tmp.Win(L"n\\m\\f.txt").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(tmp.Host("n/m")));
    EXPECT_FALSE(fs::exists(tmp.Host("n/m/f.txt")));

    EXPECT_TRUE(IsFolderWritable(tmp.Win()));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Host("a")), fs::directory_iterator()),
              1);  // no probe left
    EXPECT_FALSE(IsFolderWritable(tmp.Win(L"none")));
    EXPECT_FALSE(IsFolderWritable(L""));
}

TEST(FolderHelpers, PathPieces) {
    EXPECT_EQ(GetParentDir(L"C:\\a\\b"), L"C:\\a");
    EXPECT_EQ(GetParentDir(L"C:\\a"), L"C:\\");
    // A drive root is its own parent, so code that climbs upwards has to stop once the result
    // equals the input.
    EXPECT_EQ(GetParentDir(L"C:\\"), L"C:\\");
    std::wstring out;
    // Unlike GetParentDir, this form keeps the backslash at the end of the result. The one that
    // ends the input does not count as an empty last piece.
    EXPECT_TRUE(GetParentPath(L"C:\\a\\b\\", out));
    EXPECT_EQ(out, L"C:\\a\\");
    EXPECT_TRUE(GetFileNameOfPath(L"C:\\a\\b.txt", out));
    EXPECT_EQ(out, L"b.txt");
    EXPECT_FALSE(GetParentPath(L"name", out));
    wchar_t target[260];
    EXPECT_EQ(CopyPath260(target, L"C:\\x"), 0);
    EXPECT_STREQ(target, L"C:\\x");
    // 260 letters and the terminator need 261 places. The copy is refused with 34 and the target
    // is emptied, not filled with a shortened path.
    EXPECT_EQ(CopyPath260(target, std::wstring(260, L'a').c_str()), 34);
    EXPECT_STREQ(target, L"");
}

TEST(FileAccess, TextFileReaders) {
    TempFolder tmp;
    tmp.WriteFile("gbk.txt", "\xBB\xD6\xB8\xB4 ok");  // 恢复 ok
    std::wstring text;
    ASSERT_TRUE(ReadChsTextFile(tmp.Win(L"gbk.txt"), text));
    EXPECT_EQ(text, L"恢复 ok");
    EXPECT_FALSE(ReadChsTextFile(L"", text));

    unsigned char buffer[16];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_FALSE(ReadChsTextToBuffer(tmp.Win(L"gbk.txt"), buffer, 8));  // file not below the size
    EXPECT_FALSE(ReadChsTextToBuffer(tmp.Win(L"gbk.txt"), buffer, 9));  // 5 characters need 10 bytes
    EXPECT_EQ(buffer[0], 0xAA);                                         // untouched
    ASSERT_TRUE(ReadChsTextToBuffer(tmp.Win(L"gbk.txt"), buffer, 16));
    // The buffer receives UTF-16 with the low byte first: U+6062 is stored as 62 60 and U+590D as
    // 0D 59.
    EXPECT_EQ(std::memcmp(buffer, "\x62\x60\x0D\x59\x20\x00\x6F\x00\x6B\x00", 10), 0);
    // Nothing is written after the text, not even a terminator, so whoever reads the buffer has to
    // know where the text ends.
    EXPECT_EQ(buffer[10], 0xAA);

    // The literal is split because "\xFEa" would be read as one longer hex escape. The length of
    // 12 is given because the data contains zero bytes, at which a C string would end.
    tmp.WriteFile("u16.txt", std::string("\xFF\xFE"
                                         "a\0\0\0b\0\x3D\xD8\x00\xDE",
                                         12));
    ASSERT_TRUE(ReadUtf16File(tmp.Win(L"u16.txt"), text));
    // The byte order mark stays in the text as U+FEFF, and the zero character is kept. The pair
    // D83D DE00 becomes one wchar_t, so six UTF-16 units give five characters.
    EXPECT_EQ(text, std::wstring(L"\uFEFFa\0b\U0001F600", 5));
    EXPECT_FALSE(ReadUtf16File(tmp.Win(L"none"), text));
    tmp.WriteFile("empty", "");
    // An empty file is a success with empty text; the text left by the earlier read is cleared.
    EXPECT_TRUE(ReadUtf16File(tmp.Win(L"empty"), text));
    EXPECT_EQ(text, L"");
}

TEST(FileAccess, DigestsAndBase64OfFiles) {
    TempFolder tmp;
    tmp.WriteFile("a", "abc");
    tmp.WriteFile("b", "abc");
    EXPECT_EQ(Md5HexOfFile(tmp.Win(L"a")), L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(FilesEqualByMd5(tmp.Win(L"a"), tmp.Win(L"b")));
    EXPECT_EQ(Md5HexOfFile(tmp.Win(L"none")), L"");
    EXPECT_EQ(Md5HexOfFile(tmp.Win()), L"");  // a folder cannot be read
    // Both digests are empty strings here. Comparing them alone would call two unreadable files
    // equal, so an empty digest must count as a mismatch.
    EXPECT_FALSE(FilesEqualByMd5(tmp.Win(L"none"), tmp.Win(L"none2")));

    CBase64Ex b64;
    EXPECT_EQ(b64.EncodeFile(tmp.Win(L"a")), L"YWJj");
    EXPECT_EQ(b64.EncodeFile(tmp.Win(L"none")), L"");
    // The result is an empty string on failure, so the error text is what names the step that
    // failed and the path.
    EXPECT_EQ(std::wstring(b64.GetErrText()), L"Err:FileRead," + tmp.Win(L"none"));
    tmp.WriteFile("empty", "");
    EXPECT_EQ(b64.EncodeFile(tmp.Win(L"empty")), L"");
    // rfind with position 0 tests for a prefix. An empty file is reported as an error of its own,
    // different from the one for a file that cannot be read.
    EXPECT_EQ(std::wstring(b64.GetErrText()).rfind(L"Err:FileGetSize,", 0), 0u);
    EXPECT_TRUE(b64.DecodeToFile(L"Zm9vYmFy", tmp.Win(L"out")));
    EXPECT_EQ(tmp.ReadFile("out"), "foobar");
    // Empty text yields no bytes to write, and that is reported as a failure too.
    EXPECT_FALSE(b64.DecodeToFile(L"", tmp.Win(L"out2")));
    EXPECT_EQ(std::wstring(b64.GetErrText()).rfind(L"Err:FileUpdate,", 0), 0u);
}

TEST(FileAccess, ProgramAndSystemFolders) {
    std::wstring dir;
    ASSERT_TRUE(GetModuleDir(dir));
    // Folder results end with a backslash, so a file name can be appended directly.
    EXPECT_EQ(dir.back(), L'\\');
    EXPECT_TRUE(IsDirectory(dir));
    std::wstring exe;
    ASSERT_TRUE(GetModuleFilePath(exe));
    EXPECT_TRUE(IsRegularFile(exe));
    ASSERT_TRUE(GetCurrentDir(dir));
    EXPECT_EQ(dir, WindowsPathOf(fs::current_path().string()) + L"\\");
    EXPECT_EQ(GetTempDir().back(), L'\\');
    ASSERT_TRUE(GetSystemDir(dir));
    EXPECT_TRUE(IsDirectory(dir));
}

}  // namespace
