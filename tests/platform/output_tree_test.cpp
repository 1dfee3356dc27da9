// Tests of the output tree: whatever stands in the output folder already (a hard link to the scanned
// image, a symbolic link, a leftover file or folder) is never written to; names are made safe and
// numbered when taken; trees deeper than any host path, their folders given their times; files that are
// not written whole; folders on the scanned device, or replaced while the tree is written, are refused;
// an output folder that could not be made is known before anything is made.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "encoding/TextCodec.h"
#include "platform/StorageTestSupport.h"
#include "storage/FolderAccess.h"
#include "storage/OutputTree.h"

namespace fs = std::filesystem;
using storage::OutputFile;
using storage::OutputTree;

namespace {

std::wstring Wide(const std::string& s) {
    return DecodeUtf8(s);
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<missing>";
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

    OutputTree tree(Wide(image));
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
    OutputTree tree(Wide(image));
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
    auto tree = std::make_unique<OutputTree>(Wide(image));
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

// A file not written whole is kept as "name.partial" when part of it was written and removed when nothing
// was; neither keeps the real name. A finished file keeps its modification time.
TEST_F(OutputTreeTest, FilesNotWrittenWholeAreKeptAsPartialOrRemoved) {
    OutputTree tree(Wide(image));
    std::string why;
    ASSERT_TRUE(tree.Open(out.string(), why)) << why;
    Put(tree, OutputTree::kRoot, L"whole.txt", "whole", 981173106);
    std::ofstream(out / "part.bin.partial") << "an earlier one";

    auto part = tree.CreateFile(OutputTree::kRoot, L"part.bin", why);
    ASSERT_TRUE(part) << why;
    ASSERT_TRUE(part->Write(reinterpret_cast<const uint8_t*>("half"), 4, why)) << why;
    EXPECT_EQ(part->Abandon(), (out / "part.bin (1).partial").string());
    auto empty = tree.CreateFile(OutputTree::kRoot, L"empty.bin", why);
    ASSERT_TRUE(empty) << why;
    EXPECT_EQ(empty->Abandon(), "");
    {
        auto dropped = tree.CreateFile(OutputTree::kRoot, L"dropped.bin", why);
    }  // neither finished nor abandoned

    EXPECT_EQ(Contents(out / "part.bin (1).partial"), "half");
    EXPECT_EQ(Contents(out / "part.bin.partial"), "an earlier one");
    for (const char* gone : {"part.bin", "empty.bin", "dropped.bin"})
        EXPECT_FALSE(fs::exists(out / gone)) << gone;
    struct stat st {};
    ASSERT_EQ(stat((out / "whole.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
}

// A folder that was replaced after it was made (here by a link to another folder; a mount of the scanned
// device would look the same) is not written in once the tree opens it again.
TEST_F(OutputTreeTest, AFolderReplacedWhileWritingIsRefused) {
    OutputTree tree(Wide(image));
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
        OutputTree tree(Wide(image));
        std::string why;
        EXPECT_FALSE(tree.Open(root.string(), why)) << root;
        EXPECT_NE(why.find("lies on the scanned device"), std::string::npos) << why;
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
