/*
 * Describes the running system: processor and page data from uname and sysconf, name and version
 * from the os-release file. QueryOsVersion reads that file and keeps the parsed result in one
 * process-wide cache. GetOsVersionInfo fills the cache through it and copies the result out, and
 * the build number and name methods work on such a copy. Callers therefore need no set-up call,
 * and the cache is touched only under its mutex.
 */
#include "SysInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "text/TextConvert.h"

namespace {

// Inside quotes a backslash is dropped and the next character kept, so "a\"b" in double quotes
// gives a"b. Text without matching quotes is returned unchanged, backslashes included.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return value;
}

// The mutex guards the other fields; info may be used only when ok is true.
struct VersionCache {
    std::mutex mutex;
    bool queried = false;
    bool ok = false;
    OsVersionInfo info;
};

VersionCache& Cache() {
    static VersionCache cache;
    return cache;
}

}  // namespace

std::map<std::string, std::string> ParseOsRelease(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The first equals sign divides the line, so a value may contain more of them. A repeated
        // key keeps its last value.
        fields[line.substr(0, eq)] = Unquote(line.substr(eq + 1));
    }
    return fields;
}

bool OsVersionFromOsRelease(const std::string& text, OsVersionInfo& out) {
    const auto fields = ParseOsRelease(text);
    auto get = [&](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    out = OsVersionInfo{};
    out.name = Utf8ToWideString(get("NAME"));
    out.versionId = Utf8ToWideString(get("VERSION_ID"));
    out.prettyName = Utf8ToWideString(get("PRETTY_NAME"));
    uint32_t* parts[] = {&out.majorVersion, &out.minorVersion, &out.buildNumber};
    std::istringstream version(get("VERSION_ID"));
    std::string piece;
    // "22.04.3" gives 22, 4 and 3. With "12" the loop ends after the first part, and the other two
    // stay 0 from the reset above.
    for (uint32_t* part : parts) {
        if (!std::getline(version, piece, '.')) break;
        *part = static_cast<uint32_t>(std::strtoul(piece.c_str(), nullptr, 10));
    }
    return !out.name.empty() || !out.prettyName.empty();
}

void CSysInfo::GetNativeSystemInfo(SystemInfo& info) {
    info = SystemInfo{};
    utsname u{};
    if (uname(&u) == 0) {
        const std::string m = u.machine;
        if (m == "x86_64") {
            info.processorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
        } else if (m == "aarch64" || m == "arm64") {
            info.processorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
        } else if (m == "ia64") {
            info.processorArchitecture = PROCESSOR_ARCHITECTURE_IA64;
        } else if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") {
            info.processorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
        } else if (m.rfind("arm", 0) == 0) {
            info.processorArchitecture = PROCESSOR_ARCHITECTURE_ARM;
        }
    }
    // sysconf returns -1 on failure, which is turned into 0 instead of a huge unsigned number.
    const long page = sysconf(_SC_PAGESIZE);
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    info.pageSize = page > 0 ? static_cast<uint32_t>(page) : 0;
    info.numberOfProcessors = cpus > 0 ? static_cast<uint32_t>(cpus) : 0;
}

int CSysInfo::GetOsBits() {
    SystemInfo info;
    GetNativeSystemInfo(info);
    switch (info.processorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
        case PROCESSOR_ARCHITECTURE_IA64:
        case PROCESSOR_ARCHITECTURE_ARM64:
            return 64;
        default:
            return 32;
    }
}

bool CSysInfo::QueryOsVersion() {
    VersionCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Only a success is final: after a failure the next call reads the files again. The second
    // path is tried when the first cannot be opened or gives no name.
    if (cache.queried && cache.ok) return true;
    cache.queried = true;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::stringstream text;
        text << in.rdbuf();
        cache.ok = OsVersionFromOsRelease(text.str(), cache.info);
        if (cache.ok) break;
    }
    return cache.ok;
}

bool CSysInfo::GetOsVersionInfo(OsVersionInfo& out) {
    out = OsVersionInfo{};
    if (!QueryOsVersion()) return false;
    VersionCache& cache = Cache();
    // The mutex is not recursive, so it is taken only after QueryOsVersion has released it. Once
    // ok is true, info is not rewritten, so the copy matches the successful query.
    std::lock_guard<std::mutex> lock(cache.mutex);
    out = cache.info;
    return true;
}

uint32_t CSysInfo::GetOsBuildNumber() {
    OsVersionInfo info;
    return GetOsVersionInfo(info) ? info.buildNumber : 0;
}

std::wstring CSysInfo::GetOsProductName() {
    OsVersionInfo info;
    if (!GetOsVersionInfo(info)) return L"unknown";
    if (!info.prettyName.empty()) return info.prettyName;
    return info.versionId.empty() ? info.name : info.name + L" " + info.versionId;
}

std::wstring CSysInfo::GetOsDisplayName() {
    OsVersionInfo info;
    if (!GetOsVersionInfo(info)) return L"unknown";
    // The pretty name is not empty here, because OsVersionFromOsRelease succeeds only with at
    // least one of the two names.
    if (info.name.empty()) return info.prettyName;
    return info.versionId.empty() ? info.name : info.name + L" " + info.versionId;
}

// The result is false with both sizes 0, so a caller must test it before using them.
bool CSysInfo::GetScreenSize(int& width, int& height) {
    width = height = 0;
    return false;
}
