#pragma once
// Runs a planner to its end on the real task runner, and reads back what a run wrote.

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/recovery/RecoverySnapshot.h"
#include "app/recovery/RecoveryTask.h"
#include "app/recovery/RecoveryTaskRunner.h"

struct RecoveryRun {
    RecoverySnapshot final;
    std::vector<RecoverySnapshot> progress;
    bool started = false;
};

inline RecoveryRun RunToEnd(IRecoveryTaskPlanner& planner) {
    RecoveryRun run;
    std::mutex mutex;
    std::promise<RecoverySnapshot> done;
    RecoveryController::CRecoveryTaskRunner runner;
    run.started = runner.Start(
        &planner,
        [&](const RecoverySnapshot& s) {
            std::lock_guard lock(mutex);
            run.progress.push_back(s);
        },
        [&](const RecoverySnapshot& s) { done.set_value(s); });
    if (run.started) run.final = done.get_future().get();
    runner.Stop();
    return run;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below `root` by its path relative to it ("a/b.txt"), with its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files[std::filesystem::relative(it->path(), root).string()] = ReadWholeFile(it->path());
    return files;
}
