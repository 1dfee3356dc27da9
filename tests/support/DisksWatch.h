// Watches the machine's disks and drive letters from a thread of its own for as long as it lives: a disk
// is named by its place among the disks and a volume by its letter, and other programs attach and
// detach loop devices and mount volumes at any time. A test that reads places by those names does so
// again when they changed meanwhile, even for a moment.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "storage/DeviceNames.h"
#include "storage/DriveLetters.h"

class DisksWatch {
public:
    DisksWatch() = default;
    DisksWatch(const DisksWatch&) = delete;
    DisksWatch& operator=(const DisksWatch&) = delete;

    // Whether the disks or the letters changed since the watch began.
    bool Moved() const { return moved_ || Now() != first_; }

private:
    // The disks in drive-number order, then each letter with its device.
    static std::vector<std::string> Now() {
        std::vector<std::string> names = storage::ListPhysicalDrives();
        for (const storage::DriveLetter& l : storage::DriveLetterMap())
            names.push_back(std::string(1, static_cast<char>(l.letter)) + ":" + l.device);
        return names;
    }

    const std::vector<std::string> first_ = Now();
    std::atomic<bool> moved_{false};
    std::jthread watcher_{[this](std::stop_token stop) {
        while (!stop.stop_requested() && !moved_) {
            if (Now() != first_) moved_ = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }};
};
