#pragma once
// Fixture images committed under tests/fixtures, compressed with xz; a test unpacks one into a
// temporary image file of its own.

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/TempImage.h"

// Path of a file under tests/fixtures (tests run in the source folder).
inline std::string FixturePath(const std::string& relative) { return "tests/fixtures/" + relative; }

inline bool FixtureExists(const std::string& relative) { return std::ifstream(FixturePath(relative)).good(); }

// Unpacks tests/fixtures/<relative> (an .xz file) into a new temporary image.
inline std::unique_ptr<TempImage> UnpackFixture(const std::string& relative) {
    auto image = std::make_unique<TempImage>(uint64_t(0));
    const std::string command = "xz -dc '" + FixturePath(relative) + "' > '" + image->Path() + "'";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot unpack fixture " + relative);
    return image;
}
