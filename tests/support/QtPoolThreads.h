#pragma once
// Qt's own worker threads (the global pool that image scaling and conversion use) still ending when a test
// program exits. Deleting the application waits for them only until each says it has finished; the thread
// then frees its thread data on its way out. Under load it can lag behind main(): past the point where Qt
// Core unloads its cleanup at exit, that data is never freed and the leak checker fails a passing program.
// Called once the application is gone, this waits (10 s at most) until no such thread is left.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

inline void WaitForQtPoolThreadsToEnd() {
    auto anyLeft = [] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "Thread (pooled)") return true;
        }
        return false;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (anyLeft() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
