#pragma once
// The live files of a FAT fixture image (tests/fixtures/fat), as its manifest lists them, with the content
// make-fat-fixtures.sh gives each: lines "SEED N\n" cut to the file's size; a "jpg:" file starts with a
// JPEG marker.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/Fixture.h"

inline std::string FatFixtureContent(const std::string& rule, uint64_t size) {
    auto lines = [](const std::string& seed, uint64_t n) {
        std::string s;
        for (uint64_t i = 1; s.size() < n; ++i) s += seed + " " + std::to_string(i) + "\n";
        s.resize(n);
        return s;
    };
    if (rule == "-") return "";
    if (rule.rfind("gen:", 0) == 0) return lines(rule.substr(4), size);
    return std::string("\xFF\xD8\xFF\xE0", 4) + lines(rule.substr(4), size - 4);
}

// The live files of the manifest (a path below tests/fixtures), by their path with "/" ("docs/notes.txt").
inline std::map<std::string, std::string> FatManifestFiles(const std::string& manifest) {
    std::ifstream in(FixturePath(manifest));
    std::map<std::string, std::string> files;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string field; std::getline(s, field, '\t');) f.push_back(field);
        if (f.size() < 5 || f[0] != "file") continue;
        std::string path = f[1].substr(1);
        std::replace(path.begin(), path.end(), '\\', '/');
        files[path] = FatFixtureContent(f[4], std::stoull(f[2]));
    }
    return files;
}
