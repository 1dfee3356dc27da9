#pragma once
// A machine's storage as the program reads it, in a temporary tree: /sys/block with disks and their
// partitions, /sys/dev/block, /dev (where a disk's file may hold a partition table written by sfdisk),
// the udev database and a mount table. StorageFacts pointed at it sees this machine only; the space of
// its mounted volumes is what the test says.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "storage/StorageFacts.h"
#include "support/TempFolder.h"

class FakeMachine {
public:
    struct Disk {
        std::string name;  // "sda"
        uint64_t bytes = 0;
        std::string devNumber;  // "8:0"
        std::string vendor, model;
        bool removable = false, usb = false, rotational = true;
        std::map<std::string, std::string> udev;
    };

    FakeMachine() {
        const std::string r = root_.Path();
        paths.sysBlock = r + "/sys/block";
        paths.sysDevBlock = r + "/sys/dev/block";
        paths.dev = r + "/dev";
        paths.mountInfo = r + "/mountinfo";
        paths.udevData = r + "/udev";
        for (const std::string& dir : {paths.sysBlock, paths.sysDevBlock, paths.dev, paths.udevData})
            std::filesystem::create_directories(dir);
        std::ofstream(paths.mountInfo);
    }

    void AddDisk(const Disk& d) {
        namespace fs = std::filesystem;
        const fs::path real = fs::path(root_.Path()) / "sys/devices" /
                              (d.usb ? "pci0/usb1/1-1" : "pci0/ata1") / "block" / d.name;
        fs::create_directories(real / "queue");
        fs::create_directories(real / "device");
        fs::create_symlink(real, fs::path(paths.sysBlock) / d.name);
        Write(real / "size", std::to_string(d.bytes / 512));
        Write(real / "removable", d.removable ? "1" : "0");
        Write(real / "queue/rotational", d.rotational ? "1" : "0");
        if (!d.vendor.empty()) Write(real / "device/vendor", d.vendor);
        if (!d.model.empty()) Write(real / "device/model", d.model);
        if (d.name.rfind("loop", 0) == 0) {
            fs::create_directories(real / "loop");
            Write(real / "loop/backing_file", "/images/disk.img");
        }
        AddDevNumber(real, d.devNumber, d.udev);
        Touch(paths.dev + "/" + d.name);
    }

    void AddPartition(const std::string& disk, const std::string& name, uint64_t startBytes, uint64_t bytes,
                      const std::string& devNumber, const std::map<std::string, std::string>& udev = {}) {
        const std::filesystem::path node = std::filesystem::path(paths.sysBlock) / disk / name;
        std::filesystem::create_directories(node);
        Write(node / "partition", "1");
        Write(node / "start", std::to_string(startBytes / 512));
        Write(node / "size", std::to_string(bytes / 512));
        AddDevNumber(node, devNumber, udev);
        Touch(paths.dev + "/" + name);
    }

    // A device-mapper volume over the given devices.
    void AddStacked(const std::string& name, const std::string& devNumber,
                    const std::vector<std::string>& slaves) {
        const std::filesystem::path node = std::filesystem::path(paths.sysBlock) / name;
        std::filesystem::create_directories(node / "slaves");
        for (const std::string& s : slaves) std::filesystem::create_directories(node / "slaves" / s);
        AddDevNumber(node, devNumber, {});
    }

    void SetMountInfo(const std::string& text) { std::ofstream(paths.mountInfo) << text; }
    // One more line of the mount table.
    void AddMount(const std::string& line) { std::ofstream(paths.mountInfo, std::ios::app) << line << "\n"; }
    // Removes a device's file, so that its disk cannot be opened.
    void RemoveDeviceFile(const std::string& name) { std::filesystem::remove(paths.dev + "/" + name); }

    // A disk's file under /dev, of its size, with the partition table sfdisk makes from the script.
    void WriteTable(const std::string& disk, uint64_t bytes, const std::string& script) {
        const std::string file = paths.dev + "/" + disk;
        std::filesystem::resize_file(Touch(file), bytes);
        const std::string scriptFile = root_.Path() + "/sfdisk.txt";
        Write(scriptFile, script);
        const std::string command =
            "PATH=\"$PATH:/usr/sbin:/sbin\" sfdisk -q --no-reread --no-tell-kernel '" + file + "' < '" +
            scriptFile + "' >/dev/null";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    }

    // Space of mounted file systems by mount point; a mount point not named cannot be asked.
    class Facts : public storage::StorageFacts {
    public:
        Facts(const storage::SystemPaths& paths,
              const std::map<std::string, std::pair<uint64_t, uint64_t>>& space)
            : StorageFacts(paths), space_(space) {}

    protected:
        std::optional<std::pair<uint64_t, uint64_t>> SpaceOf(const std::string& mountPoint) const override {
            if (onSpace) onSpace();
            const auto it = space_.find(mountPoint);
            if (it == space_.end()) return std::nullopt;
            return it->second;
        }

    public:
        std::function<void()> onSpace;  // called whenever a volume's space is asked

    private:
        std::map<std::string, std::pair<uint64_t, uint64_t>> space_;
    };
    // (total, free) by mount point.
    std::map<std::string, std::pair<uint64_t, uint64_t>> space;
    Facts MakeFacts() const { return Facts(paths, space); }
    std::shared_ptr<Facts> MakeSharedFacts() const { return std::make_shared<Facts>(paths, space); }

    storage::SystemPaths paths;

private:
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    }
    static std::string Touch(const std::string& file) {
        std::ofstream(file, std::ios::app);
        return file;
    }
    void AddDevNumber(const std::filesystem::path& node, const std::string& devNumber,
                      const std::map<std::string, std::string>& udev) {
        if (devNumber.empty()) return;
        Write(node / "dev", devNumber);
        std::filesystem::create_symlink(node, std::filesystem::path(paths.sysDevBlock) / devNumber);
        if (udev.empty()) return;
        std::ofstream out(paths.udevData + "/b" + devNumber);
        out << "S:disk/by-id/fake\nI:123\n";
        for (const auto& [key, value] : udev) out << "E:" << key << "=" << value << "\n";
    }

    TempFolder root_;
};
