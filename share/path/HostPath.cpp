/*
 * Converts between Windows-style paths with drive letters and the host's slash paths, using a
 * table of letters and mount points. The overloads without a table take the current one from
 * storage::DriveLetterMap. An empty result means that the path has no counterpart, or that the
 * current folder could not be read.
 */
#include "HostPath.h"

#include <unistd.h>

#include "text/TextConvert.h"

namespace {

bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

std::string Slashes(std::wstring text) {
    for (wchar_t& c : text)
        if (c == L'\\') c = L'/';
    return WideToUtf8(text);
}

std::string CurrentFolder() {
    std::string buffer(4096, '\0');
    if (!getcwd(buffer.data(), buffer.size())) return std::string();
    // Cuts the buffer at the terminator getcwd wrote, so the string does not carry the unused
    // NULs.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

}  // namespace

std::string HostPathOf(const std::wstring& path) {
    return HostPathOf(path, storage::DriveLetterMap());
}

std::string HostPathOf(const std::wstring& input, const std::vector<storage::DriveLetter>& letters) {
    std::wstring path = input.c_str();  // up to the first NUL
    // Tested before the shorter prefix is removed; otherwise "UNC\server\share" would be left and
    // pass for a relative path.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::string();
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    if (path.empty()) return std::string();
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) return std::string();  // network share

    // Lower-case letters are raised, since the comparison below expects capitals.
    const wchar_t first = path[0] >= L'a' && path[0] <= L'z' ? path[0] - L'a' + L'A' : path[0];
    if (path.size() >= 2 && path[1] == L':' && first >= L'A' && first <= L'Z') {
        const wchar_t letter = first;
        const storage::DriveLetter* drive = nullptr;
        for (const auto& d : letters)
            if (d.letter == letter) drive = &d;
        if (!drive && letter != L'C') return std::string();  // C: is always the root
        // C: without a table entry, or a drive with an empty mount point, maps to "/".
        std::string host = drive && !drive->mountPoint.empty() ? drive->mountPoint : std::string(1, '/');
        const std::string rest = Slashes(path.substr(2));
        // Leading separators are dropped, so "D:x" and "D:\x" both lead to x directly under the
        // mount point.
        const size_t start = rest.find_first_not_of('/');
        if (start == std::string::npos) return host;
        // A mount point of "/" already ends in a slash and must not get a second one.
        if (host.back() != '/') host.push_back('/');
        host.append(rest, start, std::string::npos);
        return host;
    }
    // No drive letter: relative and rooted paths only have their separators changed.
    return Slashes(path);
}

std::wstring WindowsPathOf(const std::string& hostPath) {
    return WindowsPathOf(hostPath, storage::DriveLetterMap());
}

std::wstring WindowsPathOf(const std::string& hostPath, const std::vector<storage::DriveLetter>& letters) {
    std::string path = hostPath;
    if (path.empty() || path[0] != '/') {
        const std::string cwd = CurrentFolder();
        if (cwd.empty()) return std::wstring();
        path = path.empty() ? cwd : cwd + "/" + path;
    }
    // The volume whose mount point is the longest leading run of whole components.
    wchar_t letter = L'C';
    // Starts at the length of "/", which is C: unless a longer mount point matches.
    size_t best = 1;
    for (const auto& d : letters) {
        const std::string& m = d.mountPoint;
        if (m.size() <= best || path.compare(0, m.size(), m) != 0) continue;
        // The match must end at a component: "/media/usb" covers "/media/usb/a.txt", giving
        // "a.txt" under its letter, but not "/media/usb2/a.txt".
        if (path.size() > m.size() && path[m.size()] != '/') continue;
        letter = d.letter;
        best = m.size();
    }
    std::wstring rest = Utf8ToWideString(path.substr(best));
    for (wchar_t& c : rest)
        if (c == L'/') c = L'\\';
    while (!rest.empty() && rest[0] == L'\\') rest.erase(0, 1);
    return std::wstring(1, letter) + L":\\" + rest;
}
