/*
 * Finds the default plug-in folder and keeps the manifest of names, one UTF-8 name per line.
 * Adding and removing both read the whole file into a set, change the set and write it back under
 * one mutex, so that two threads cannot overwrite each other's change. The mutex serves all
 * folders, but only within this process.
 */
#include "HostFolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "PackageHelpers.h"
#include "common/PathJoin.h"
#include "text/TextConvert.h"

namespace {

std::mutex& ManifestMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string ManifestPath(const std::wstring& folder) {
    return ToUtf8(JoinPath(folder, kManifestName));
}

std::set<std::wstring> ReadNames(const std::wstring& folder) {
    std::set<std::wstring> names;
    std::ifstream in(ManifestPath(folder), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::wstring name = Utf8ToWideString(line);
        // Lines that could not be a file name directly in the folder are dropped here, and the
        // next write then removes them from the file.
        if (IsPlugFolderFileName(name)) names.insert(name);
    }
    return names;
}

// Written to a temporary file and renamed, so a crash never leaves half a manifest.
bool WriteNames(const std::wstring& folder, const std::set<std::wstring>& names) {
    const std::string path = ManifestPath(folder);
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        for (const auto& name : names) out << ToUtf8(name) << '\n';
        out.flush();
        // The flush above brings write errors, such as a full disk, into the stream state before
        // the old manifest is replaced.
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

std::wstring DefaultPlugFolder() {
    std::string base;
    // A relative XDG_DATA_HOME is ignored, as an empty one is. With HOME=/home/u the base becomes
    // /home/u/.local/share.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return JoinPaths(Utf8ToWideString(base), L"Corvane", L"Quenlet");
}

std::set<std::wstring> ManifestNames(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(ManifestMutex());
    return ReadNames(folder);
}

bool ManifestAdd(const std::wstring& folder, const std::wstring& name) {
    std::lock_guard<std::mutex> lock(ManifestMutex());
    std::set<std::wstring> names = ReadNames(folder);
    // A name already recorded counts as success without a write.
    if (!names.insert(name).second) return true;
    return WriteNames(folder, names);
}

bool ManifestRemove(const std::wstring& folder, const std::wstring& name) {
    std::lock_guard<std::mutex> lock(ManifestMutex());
    std::set<std::wstring> names = ReadNames(folder);
    if (names.erase(name) == 0) return true;
    return WriteNames(folder, names);
}
