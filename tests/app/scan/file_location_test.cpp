// "打开文件所在路径": the folder holding a found file's old place, handed to xdg-open as its one argument;
// a stand-in xdg-open on PATH writes down the arguments it got.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/scan/FileLocation.h"
#include "path/HostPath.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own directory tree and a changed PATH. The directory is named by process id,
// so tests in one process reuse the name, and TearDown must remove it or an old args file would
// pass for a new call.
class FileLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("file_location_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "a folder" / "it's \"here\"");
        std::ofstream(dir_ / "a folder" / "it's \"here\"" / "photo 1.jpg") << "x";
        const fs::path opener = dir_ / "bin" / "xdg-open";
        // The script writes to args.tmp and then renames it, so args appears only once it is
        // complete and Arguments() cannot read half of it.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << (dir_ / "args").string() << ".tmp\"\nmv \"" << (dir_ / "args").string()
                              << ".tmp\" \"" << (dir_ / "args").string() << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // The Windows form of a host path, as the lists' full paths give it.
    static std::wstring Full(const fs::path& p) { return WindowsPathOf(p.string()); }
    // Polls every 10 ms for at most 10 seconds. If args never appears, the stream does not open
    // and the result is an empty string, so the comparison fails instead of hanging.
    std::string Arguments() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(dir_ / "args") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(dir_ / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::string oldPath_;
};

TEST_F(FileLocationTest, OpensTheHoldingFolderAsOneArgument) {
    const fs::path folder = dir_ / "a folder" / "it's \"here\"";
    const std::wstring file = Full(folder / "photo 1.jpg");
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(FileLocationExists(file));
    ASSERT_TRUE(OpenFileLocation(file));
    // The script prints one argument per line, so a path split at its space would give more than
    // one line.
    EXPECT_EQ(Arguments(), folder.string() + "\n");
}

TEST_F(FileLocationTest, PlacesThatDoNotExistHereOpenNothing) {
    // The length 9 is given because the text begins with a null character; built from the pointer
    // alone, the string would be empty and repeat the case before it.
    for (const std::wstring& path : {std::wstring(), std::wstring(L"\0\\a\\b.jpg", 9),
                                     Full(dir_ / "gone.jpg"), std::wstring(L"\\\\server\\share\\x.jpg")}) {
        EXPECT_FALSE(FileLocationExists(path));
        EXPECT_FALSE(OpenFileLocation(path));
    }
    // An opener would run as a separate process, so it gets a moment to write args before its
    // absence counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir_ / "args"));
}

}  // namespace
