// Reading back what the stand-in program (record_args) wrote about its start, and the folder names
// the menu entries' tests hand it.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"

namespace standin {

struct Record {
    pid_t pid = -1;
    pid_t session = -1;
    std::string workingFolder;
    std::string descriptors;             // "0,1,2"
    std::vector<std::string> arguments;  // after the program path
};

// Waits up to `limit` for the record at `file`.
inline std::optional<Record> WaitForRecord(const std::string& file,
                                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end0 = bytes.find('\0', at);
        if (end0 == std::string::npos) break;
        fields.push_back(bytes.substr(at, end0 - at));
        at = end0 + 1;
    }
    if (fields.size() < 4) return std::nullopt;
    Record r;
    r.pid = std::stoi(fields[0]);
    r.session = std::stoi(fields[1]);
    r.workingFolder = fields[2];
    r.descriptors = fields[3];
    r.arguments.assign(fields.begin() + 4, fields.end());
    return r;
}

// True once the process is gone entirely, not even a zombie waiting to be reaped.
inline bool WaitUntilGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Folder names a shell would act on, each to reach the program as one argument, byte for byte. A
// command the program is started through would leave the marker files "x" and "y" behind.
inline std::vector<std::string> HostileNames() {
    return {"with  blanks",    "double\"quote",      "single'quote",       "$(touch x)",
            "`touch y`",       "semi;colon",         "x\" & touch x & \"", "pipe|touch x",
            "new\nline",       "-leading-dash",      "trailing\\",         "%U %f",
            "latin1-\xe9\xff", std::string(300, 'n')};
}

}  // namespace standin
