// Tests of the output tree: whatever stands in the output folder already (a hard link to the scanned
// image, a symbolic link, a leftover file or folder) is never written to; names are made safe and
// numbered when taken; trees deeper than any host path, their folders given their times; files that are
// not written whole; folders on the scanned device, or replaced while the tree is written, are refused;
// an output folder that could not be made is known before anything is made. And the single outputs
// opened before a scan: a file neither followed, truncated nor waited for, a folder made with its parents.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/TextCodec.h"
#include "platform/StorageTestSupport.h"
#include "storage/FolderAccess.h"
#include "storage/OutputTree.h"

namespace fs = std::filesystem;
using storage::OutputFile;
using storage::OutputTree;

namespace {

// The image as a scan that opened it knows it.
std::vector<storage::DeviceIdentity> Scanned(const std::string& image) {
    const auto identity = storage::IdentifyPath(image);
    EXPECT_TRUE(identity) << image;
    return identity ? std::vector{*identity} : std::vector<storage::DeviceIdentity>();
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<missing>";
}

// The names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Checksum(const fs::path& file) {
    return std::to_string(std::hash<std::string>{}(Contents(file)));
}

// Writes a whole file into the tree; the path it took.
std::string Put(OutputTree& tree, OutputTree::FolderId folder, const std::wstring& name,
                const std::string& text, uint32_t modified = 0) {
    std::string why;
    auto file = tree.CreateFile(folder, name, why);
    EXPECT_TRUE(file) << why;
    if (!file) return {};
    EXPECT_TRUE(file->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), why)) << why;
    EXPECT_TRUE(file->Finish(modified, why)) << why;
    return file->Path();
}

class OutputTreeTest : public testing::Test {
protected:
    OutputTreeTest()
        : image(storage_test::MakeImage(dir.Path() / "disk.img", 8192)), out(dir.Path() / "out") {}

    storage_test::TempDir dir;
    std::string image;
    fs::path out;
};

}  // namespace

// What stands in the output folder is left as it is: a hard link to the scanned image, a symbolic link
// out of the folder, a leftover file and folder. Every name that is taken is numbered instead.
TEST_F(OutputTreeTest, NothingThatStandsThereIsWrittenTo) {
    fs::create_directories(out / "part" / "docs");
    fs::create_directories(dir.Path() / "elsewhere");
    fs::create_hard_link(image, out / "part" / "docs" / "one.txt");
    fs::create_directory_symlink(dir.Path() / "elsewhere", out / "linked");
    std::ofstream(out / "leftover.txt") << "leftover";
    const std::string sum = Checksum(image);

    OutputTree tree(Scanned(image));
    std::string why;
    ASSERT_TRUE(tree.Open(out.string(), why)) << why;
    const auto part = tree.MakeFolder(OutputTree::kRoot, L"part", why);
    ASSERT_TRUE(part) << why;
    const auto docs = tree.MakeFolder(*part, L"docs", why);
    ASSERT_TRUE(docs) << why;
    EXPECT_EQ(Put(tree, *docs, L"one.txt", "exported"), (out / "part (1)" / "docs" / "one.txt").string());
    const auto linked = tree.MakeFolder(OutputTree::kRoot, L"linked", why);
    ASSERT_TRUE(linked) << why;
    Put(tree, *linked, L"inside.txt", "not through the link");
    EXPECT_EQ(Put(tree, OutputTree::kRoot, L"leftover.txt", "new"), (out / "leftover (1).txt").string());

    EXPECT_EQ(Checksum(image), sum) << "the scanned image was written";
    EXPECT_EQ(Contents(out / "leftover.txt"), "leftover");
    EXPECT_TRUE(fs::is_empty(dir.Path() / "elsewhere"));
    EXPECT_EQ(Contents(out / "linked (1)" / "inside.txt"), "not through the link");
    EXPECT_EQ(Contents(out / "part (1)" / "docs" / "one.txt"), "exported");
}

// Names read from disk become safe host names, a name met twice is numbered (keeping its extension), and
// one longer than 255 bytes is cut keeping its extension.
TEST_F(OutputTreeTest, NamesAreMadeSafeAndNumbered) {
    OutputTree tree(Scanned(image));
    std::string why;
    ASSERT_TRUE(tree.Open(out.string(), why)) << why;
    const std::wstring longName = std::wstring(300, L'长') + L".jpg";
    struct Case {
        std::wstring name;
        std::string expected;
    } cases[] = {
        {L"a.txt", "a.txt"}, {L"a.txt", "a (1).txt"}, {L"a.txt", "a (2).txt"},      {L"..", "___"},
        {L".", "__"},        {L"../up", ".._up"},     {L"two\nlines", "two_lines"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Put(tree, OutputTree::kRoot, c.name, "x"), (out / c.expected).string());
    const std::string cut = fs::path(Put(tree, OutputTree::kRoot, longName, "x")).filename().string();
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with("长.jpg")) << cut;
    EXPECT_EQ(fs::path(Put(tree, OutputTree::kRoot, longName, "x")).filename().string(),
              cut.substr(0, cut.size() - 7) + " (1).jpg");
    EXPECT_FALSE(fs::exists(dir.Path() / "up"));
}

// A tree far deeper than the longest host path: every folder and file is made relative to its parent.
// Each folder takes the time given to it once the tree goes, after its files were written, also those of
// the many folders that were closed meanwhile.
TEST_F(OutputTreeTest, TreesDeeperThanAnyHostPath) {
    auto tree = std::make_unique<OutputTree>(Scanned(image));
    std::string why;
    ASSERT_TRUE(tree->Open(out.string(), why)) << why;
    const std::wstring name(200, L'd');
    OutputTree::FolderId folder = OutputTree::kRoot;
    const int depth = 2 * PATH_MAX / 200 + 1;
    const uint32_t firstTime = 1000000000;
    for (int i = 0; i < depth; ++i) {
        const auto next = tree->MakeFolder(folder, name, why);
        ASSERT_TRUE(next) << "depth " << i << ": " << why;
        folder = *next;
        tree->SetFolderTime(folder, firstTime + i);
        if (i % 7 == 0) Put(*tree, folder, L"f.txt", std::to_string(i));
    }
    const std::string deepest = Put(*tree, folder, L"last.txt", "bottom");
    EXPECT_GT(deepest.size(), size_t(PATH_MAX));
    tree.reset();
    // Read back one level at a time, as no path to it fits.
    int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        const int next = openat(fd, EncodeUtf8(name).c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(fd = next, 0) << "depth " << i;
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mtime, time_t(firstTime + i)) << "depth " << i;
    }
    char text[16] = {};
    const int last = openat(fd, "last.txt", O_RDONLY);
    close(fd);
    ASSERT_GE(last, 0);
    EXPECT_EQ(read(last, text, sizeof text), 6);
    close(last);
    EXPECT_STREQ(text, "bottom");
    // rm walks by descriptors too; the temporary folder's own removal goes by paths.
    EXPECT_EQ(std::system(("rm -rf '" + out.string() + "'").c_str()), 0);
}

// A file is written under "name.partial" and takes its own name only once finished, with its modification
// time, never replacing a file that took the name meanwhile: what a kill leaves while a file is written
// is its part under the working name. A file not finished is kept so when part of it was written and
// removed when nothing was; neither keeps the real name.
TEST_F(OutputTreeTest, AFileTakesItsNameOnlyOnceWhole) {
    OutputTree tree(Scanned(image));
    std::string why;
    ASSERT_TRUE(tree.Open(out.string(), why)) << why;
    std::ofstream(out / "part.bin.partial") << "an earlier one";

    auto whole = tree.CreateFile(OutputTree::kRoot, L"whole.txt", why);
    ASSERT_TRUE(whole) << why;
    ASSERT_TRUE(whole->Write(reinterpret_cast<const uint8_t*>("whole"), 5, why)) << why;
    auto late = tree.CreateFile(OutputTree::kRoot, L"late.txt", why);
    ASSERT_TRUE(late) << why;
    ASSERT_TRUE(late->Write(reinterpret_cast<const uint8_t*>("late"), 4, why)) << why;
    auto part = tree.CreateFile(OutputTree::kRoot, L"part.bin", why);
    ASSERT_TRUE(part) << why;
    ASSERT_TRUE(part->Write(reinterpret_cast<const uint8_t*>("half"), 4, why)) << why;
    // As a kill would leave the folder now: working names alone (a file may have none yet).
    for (const std::string& name : Names(out))
        EXPECT_TRUE(name.ends_with(".partial"))
            << name << " stands under a name of its own before it is whole";

    EXPECT_TRUE(whole->Finish(981173106, why)) << why;
    EXPECT_EQ(whole->Path(), (out / "whole.txt").string());
    std::ofstream(out / "late.txt") << "took the name meanwhile";
    EXPECT_TRUE(late->Finish(0, why)) << why;
    EXPECT_EQ(late->Path(), (out / "late (1).txt").string());
    EXPECT_EQ(part->Abandon(), (out / "part.bin (1).partial").string());
    EXPECT_EQ(part->Abandon(), (out / "part.bin (1).partial").string()) << "told again as it was left";
    auto empty = tree.CreateFile(OutputTree::kRoot, L"empty.bin", why);
    ASSERT_TRUE(empty) << why;
    EXPECT_EQ(empty->Abandon(), "");
    {
        auto dropped = tree.CreateFile(OutputTree::kRoot, L"dropped.bin", why);
    }  // neither finished nor abandoned

    EXPECT_EQ(Contents(out / "whole.txt"), "whole");
    EXPECT_EQ(Contents(out / "late.txt"), "took the name meanwhile");
    EXPECT_EQ(Contents(out / "late (1).txt"), "late");
    EXPECT_EQ(Contents(out / "part.bin (1).partial"), "half");
    EXPECT_EQ(Contents(out / "part.bin.partial"), "an earlier one");
    for (const char* gone : {"whole.txt.partial", "late.txt.partial", "part.bin", "empty.bin",
                             "empty.bin.partial", "dropped.bin", "dropped.bin.partial"})
        EXPECT_FALSE(fs::exists(out / gone)) << gone;
    struct stat st {};
    ASSERT_EQ(stat((out / "whole.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
}

// Where the file system makes files without a name, a file written in one piece has none until it is
// whole, and one written in pieces takes its working name before its second: a kill then leaves that part
// under the working name. The first file of a tree takes its working name at once, which shows that a file
// without a name can be named there. What is abandoned is kept under its working name, or goes.
TEST_F(OutputTreeTest, AFileWithoutANameIsNamedOnlyWhenWholeOrWrittenInPieces) {
    fs::create_directories(out);
    const int probe = open(out.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    if (probe < 0) GTEST_SKIP() << "the temporary folder's file system makes no files without a name";
    close(probe);
    OutputTree tree(Scanned(image));
    std::string why;
    ASSERT_TRUE(tree.Open(out.string(), why)) << why;
    const auto write = [&](OutputFile& file, const char* text) {
        EXPECT_TRUE(file.Write(reinterpret_cast<const uint8_t*>(text), std::strlen(text), why)) << why;
    };
    auto first = tree.CreateFile(OutputTree::kRoot, L"first.txt", why);
    ASSERT_TRUE(first) << why;
    EXPECT_EQ(Names(out), std::vector<std::string>{"first.txt.partial"});
    write(*first, "first");
    EXPECT_TRUE(first->Finish(0, why)) << why;

    auto one = tree.CreateFile(OutputTree::kRoot, L"one.txt", why);
    auto pieces = tree.CreateFile(OutputTree::kRoot, L"pieces.bin", why);
    auto kept = tree.CreateFile(OutputTree::kRoot, L"kept.bin", why);
    auto dropped = tree.CreateFile(OutputTree::kRoot, L"dropped.bin", why);
    ASSERT_TRUE(one && pieces && kept && dropped) << why;
    for (OutputFile* file : {one.get(), pieces.get(), kept.get(), dropped.get()}) write(*file, "a");
    EXPECT_EQ(Names(out), std::vector<std::string>{"first.txt"});
    write(*pieces, "b");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"first.txt", "pieces.bin.partial"}));
    EXPECT_EQ(Contents(out / "pieces.bin.partial"), "ab");

    EXPECT_TRUE(one->Finish(981173106, why)) << why;
    EXPECT_TRUE(pieces->Finish(0, why)) << why;
    EXPECT_EQ(kept->Abandon(), (out / "kept.bin.partial").string());
    dropped->RemoveWhenAbandoned();
    EXPECT_EQ(dropped->Abandon(), "");
    EXPECT_EQ(Names(out),
              (std::vector<std::string>{"first.txt", "kept.bin.partial", "one.txt", "pieces.bin"}));
    EXPECT_EQ(Contents(out / "one.txt"), "a");
    EXPECT_EQ(Contents(out / "pieces.bin"), "ab");
    EXPECT_EQ(Contents(out / "kept.bin.partial"), "a");
    struct stat st {};
    ASSERT_EQ(stat((out / "one.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
}

// A folder that was replaced after it was made (here by a link to another folder; a mount of the scanned
// device would look the same) is not written in once the tree opens it again.
TEST_F(OutputTreeTest, AFolderReplacedWhileWritingIsRefused) {
    OutputTree tree(Scanned(image));
    std::string why;
    ASSERT_TRUE(tree.Open(out.string(), why)) << why;
    const auto first = tree.MakeFolder(OutputTree::kRoot, L"first", why);
    ASSERT_TRUE(first) << why;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(tree.MakeFolder(OutputTree::kRoot, L"other", why)) << why;
    fs::rename(out / "first", dir.Path() / "moved");
    fs::create_directory(dir.Path() / "target");
    fs::create_directory_symlink(dir.Path() / "target", out / "first");

    EXPECT_FALSE(tree.CreateFile(*first, L"x.txt", why));
    EXPECT_NE(why.find("first"), std::string::npos) << why;
    EXPECT_TRUE(fs::is_empty(dir.Path() / "target"));
    EXPECT_TRUE(fs::is_empty(dir.Path() / "moved"));
}

// The output folder itself is checked against the scanned device: the image, and a folder beneath it.
TEST_F(OutputTreeTest, AnOutputFolderOnTheScannedImageIsRefused) {
    for (const fs::path& root : {fs::path(image), fs::path(image) / "sub"}) {
        OutputTree tree(Scanned(image));
        std::string why;
        EXPECT_FALSE(tree.Open(root.string(), why)) << root;
        EXPECT_NE(why.find("lies on the scanned device"), std::string::npos) << why;
    }
    EXPECT_TRUE(fs::is_regular_file(image));
}

// An output file is opened without following a link, without truncating what it opens and without
// waiting on a FIFO; whatever is not a regular file, or is the scanned image, is refused untouched, and
// nothing is made in a folder that does not exist.
TEST_F(OutputTreeTest, AnOutputFileIsOpenedAsItStandsOrRefused) {
    fs::create_directories(out);
    fs::create_hard_link(image, out / "hard.img");
    fs::create_symlink(image, out / "link.img");
    fs::create_symlink(dir.Path() / "elsewhere.txt", out / "dangling.txt");
    std::ofstream(out / "old.txt") << "kept until written";
    ASSERT_EQ(mkfifo((out / "fifo").c_str(), 0600), 0);
    const std::string sum = Checksum(image);
    storage::ScannedDeviceGuard guard(Scanned(image));
    struct Case {
        std::string name;
        const char* refusal;  // nullptr: opened
    } cases[] = {
        {"new.txt", nullptr},
        {"old.txt", nullptr},
        {"hard.img", "lies on the scanned device"},
        {"link.img", "lies on the scanned device"},
        {"dangling.txt", "it is a symbolic link"},
        {"fifo", "it is a FIFO"},
        {"", "it is a folder"},
        {"missing/list.txt", "no such folder"},
    };
    for (const auto& c : cases) {
        std::string why;
        const int fd = storage::OpenOutputFile((out / c.name).string(), guard, why);
        EXPECT_EQ(fd >= 0, c.refusal == nullptr) << c.name << ": " << why;
        if (c.refusal) EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
        if (fd >= 0) close(fd);
    }
    EXPECT_EQ(Checksum(image), sum);
    EXPECT_EQ(Contents(out / "old.txt"), "kept until written");
    EXPECT_TRUE(fs::is_regular_file(out / "new.txt"));
    EXPECT_FALSE(fs::exists(dir.Path() / "elsewhere.txt"));
    EXPECT_FALSE(fs::exists(out / "missing"));
}

// An output folder is made with its missing parents, each below the one before, and the descriptor is
// the folder's; one beneath the scanned image or beneath a file is refused with nothing made.
TEST_F(OutputTreeTest, AnOutputFolderIsMadeWithItsParents) {
    storage::ScannedDeviceGuard guard(Scanned(image));
    std::string why;
    const int fd = storage::OpenOutputFolder((out / "a" / "b" / "c").string() + "/", guard, why);
    ASSERT_GE(fd, 0) << why;
    struct stat opened {
    }, made{};
    ASSERT_EQ(fstat(fd, &opened), 0);
    ASSERT_EQ(stat((out / "a" / "b" / "c").c_str(), &made), 0);
    EXPECT_EQ(opened.st_ino, made.st_ino);
    close(fd);
    std::ofstream(dir.Path() / "file") << "x";
    for (const auto& [path, refusal] : {std::pair{fs::path(image) / "sub", "lies on the scanned device"},
                                        std::pair{dir.Path() / "file" / "sub", "is not a folder"}}) {
        EXPECT_LT(storage::OpenOutputFolder(path.string(), guard, why), 0) << path;
        EXPECT_NE(why.find(refusal), std::string::npos) << why;
    }
    EXPECT_TRUE(fs::is_regular_file(image));
}

namespace {

// What `probe` answers in a process of a normal user (nobody) where the tests run as root; in this one
// otherwise.
int AsNormalUser(const std::function<int()>& probe) {
    if (geteuid() != 0) return probe();
    const pid_t child = fork();
    if (child == 0) {
        const gid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(255);
        _exit(probe());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Whether an output folder can be made is found without making it: below a folder that may be written
// in, below a file, and, for a normal user, below a folder only root may write in (as the system
// drive's root is).
TEST(FolderAccess, WhatCannotBeMadeIsFoundWithoutMakingIt) {
    storage_test::TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0755));
    const fs::path closed = dir.Path() / "closed";
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms(geteuid() == 0 ? 0755 : 0555));
    std::ofstream(dir.Path() / "file") << "x";

    EXPECT_EQ(storage::FolderWriteProblem((dir.Path() / "new" / "deeper/").string()), 0);
    EXPECT_EQ(storage::FolderWriteProblem(dir.Path().string()), 0);
    EXPECT_EQ(storage::FolderWriteProblem((dir.Path() / "file" / "sub").string()), ENOTDIR);
    EXPECT_EQ(storage::FolderWriteProblem((dir.Path() / "file").string()), ENOTDIR);
    EXPECT_EQ(AsNormalUser([&] { return storage::FolderWriteProblem((closed / "Recovered").string()); }),
              EACCES);
    EXPECT_EQ(AsNormalUser([&] { return storage::FolderWriteProblem(closed.string()); }), EACCES);
    EXPECT_FALSE(fs::exists(dir.Path() / "new"));
    EXPECT_FALSE(fs::exists(closed / "Recovered"));
}
