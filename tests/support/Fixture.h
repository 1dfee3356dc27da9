#pragma once
// Fixture images committed under tests/fixtures, compressed with xz; a test unpacks one into a
// temporary image file of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/TempImage.h"

// Path of a file under tests/fixtures (tests run in the source folder).
inline std::string FixturePath(const std::string& relative) { return "tests/fixtures/" + relative; }

inline bool FixtureExists(const std::string& relative) { return std::ifstream(FixturePath(relative)).good(); }

namespace fixture_detail {

inline void Run(const std::string& command, const std::string& relative) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot unpack fixture " + relative);
}

// Each fixture unpacked once per test process, into a folder of the process's own that goes when the
// process ends: a copy of the unpacked file costs far less than unpacking it again.
class Unpacked {
public:
    ~Unpacked() {
        std::error_code ec;
        if (getpid() == owner_ && !folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    // The unpacked file of tests/fixtures/<relative>, which nobody writes.
    std::string PathOf(const std::string& relative) {
        std::lock_guard lock(mutex_);
        if (const auto it = files_.find(relative); it != files_.end()) return it->second;
        if (folder_.empty()) {
            const char* dir = std::getenv("TMPDIR");
            std::string folder = std::string(dir && *dir ? dir : "/tmp") + "/corvane-fixtures-XXXXXX";
            if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
            folder_ = folder;
        }
        const std::string path = folder_ + "/" + std::to_string(files_.size()) + ".img";
        Run("xz -dc '" + FixturePath(relative) + "' > '" + path + "'", relative);
        return files_[relative] = path;
    }

private:
    std::mutex mutex_;
    const pid_t owner_ = getpid();
    std::string folder_;
    std::map<std::string, std::string> files_;
};

inline Unpacked& UnpackedFixtures() {
    static Unpacked unpacked;
    return unpacked;
}

}  // namespace fixture_detail

// Unpacks tests/fixtures/<relative> (an .xz file) into a new temporary image, as sparse as the
// unpacked file.
inline std::unique_ptr<TempImage> UnpackFixture(const std::string& relative) {
    const std::string unpacked = fixture_detail::UnpackedFixtures().PathOf(relative);
    auto image = std::make_unique<TempImage>(uint64_t(0));
    fixture_detail::Run("cp --sparse=always '" + unpacked + "' '" + image->Path() + "'", relative);
    return image;
}
