#include "app/scan/FileLocation.h"

#include <filesystem>
#include <system_error>

#include "path/HostPath.h"
#include "process/OpenUrl.h"
#include "text/TextConvert.h"

namespace {

// The host path of a full path, or empty; a partition without a letter gives a path that starts with
// a null character.
std::string ExistingHostPath(const std::wstring& fullPath) {
    if (fullPath.empty() || fullPath[0] == L'\0') return {};
    std::string host = HostPathOf(fullPath);
    std::error_code ec;
    if (host.empty() || !std::filesystem::exists(host, ec)) return {};
    return host;
}

}  // namespace

bool FileLocationExists(const std::wstring& fullPath) {
    return !ExistingHostPath(fullPath).empty();
}

bool OpenFileLocation(const std::wstring& fullPath) {
    const std::string host = ExistingHostPath(fullPath);
    if (host.empty()) return false;
    std::filesystem::path place = std::filesystem::path(host).lexically_normal();
    if (!place.has_filename()) place = place.parent_path();  // a trailing "/"
    const std::filesystem::path folder = place.has_parent_path() ? place.parent_path() : place;
    return OpenFolderInFileManager(Utf8ToWideString(folder.string()));
}
