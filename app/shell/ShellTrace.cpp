/*
 * Appends each step to one process-wide vector and, when the environment names a file, to that
 * file too, under one mutex that keeps both in the same order.
 */
#include "ShellTrace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

// A bounded record: a long-running program keeps only the most recent steps.
constexpr size_t kMaxLines = 4096;

}  // namespace

void ShellTrace(const std::string& step) {
    std::lock_guard<std::mutex> hold(Lock());
    auto& lines = Lines();
    // At 4096 lines the oldest 2048 go at once, so the vector is shifted once in 2048 calls, not
    // on each.
    if (lines.size() >= kMaxLines) lines.erase(lines.begin(), lines.begin() + kMaxLines / 2);
    lines.push_back(step);
    if (const char* file = std::getenv("CORVANE_TRACE"); file && *file) {
        if (FILE* f = std::fopen(file, "a")) {
            std::fprintf(f, "%s\n", step.c_str());
            std::fclose(f);
        }
    }
}

std::vector<std::string> ShellTraceLines() {
    std::lock_guard<std::mutex> hold(Lock());
    return Lines();
}

void ShellTraceClear() {
    std::lock_guard<std::mutex> hold(Lock());
    Lines().clear();
}
