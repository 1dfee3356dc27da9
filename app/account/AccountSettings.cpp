/*
 * Keeps texts by key in memory, over built-in defaults, and mirrors them to a JSON file. The
 * constructor fills both maps once; reads then look at stored values first and defaults second,
 * without touching the file. A store updates memory, rereads the file, merges its one key in and
 * writes the whole file back. One mutex covers reads and stores.
 */
#include "app/account/AccountSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "file/PrivateFile.h"
#include "json/JsonDoc.h"
#include "text/TextConvert.h"

namespace {

// The settings are a few short texts; a larger file is not ours and is not read.
constexpr size_t kMaxSettingsBytes = 1 << 20;

std::string ReadSmallFile(const std::string& path) {
    std::string bytes;
    // A symbolic link in the file's place is refused and, like a missing file, reads as no
    // settings.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return bytes;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        // Exactly 1,048,576 bytes still pass; one more drops everything read so far, since a
        // cut-off JSON text would not parse.
        if (bytes.size() + static_cast<size_t>(n) > kMaxSettingsBytes) {
            bytes.clear();
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

// The string members of a JSON object; anything else is left out.
std::map<std::wstring, std::wstring> ReadTexts(const std::string& json) {
    std::map<std::wstring, std::wstring> texts;
    CJsonDoc doc;
    if (!doc.Parse(json) || !doc.Value().is_object()) return texts;
    for (const auto& [key, value] : doc.Value().items())
        if (value.is_string()) texts[Utf8ToWideString(key)] = Utf8ToWideString(value.get<std::string>());
    return texts;
}

}  // namespace

AccountSettings::AccountSettings(std::string folder, const std::string& defaultsJson)
    : folder_(std::move(folder)),
      file_(folder_.empty() ? std::string() : folder_ + "/account.json"),
      defaults_(ReadTexts(defaultsJson)) {
    if (!file_.empty()) stored_ = ReadTexts(ReadSmallFile(file_));
}

std::optional<std::wstring> AccountSettings::GetValue(const std::wstring& key) const {
    std::lock_guard<std::mutex> hold(lock_);
    // A stored empty text counts as a value and hides the default.
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

bool AccountSettings::SetValue(const std::wstring& key, const std::wstring& value) {
    std::lock_guard<std::mutex> hold(lock_);
    stored_[key] = value;
    if (file_.empty()) return false;
    // Another instance of the program may have stored values meanwhile: keep them.
    std::map<std::wstring, std::wstring> onDisk = ReadTexts(ReadSmallFile(file_));
    onDisk[key] = value;
    CJsonDoc doc("{}");
    for (const auto& [k, v] : onDisk) doc.SetString(WideToUtf8(k), WideToUtf8(v));
    std::string text;
    doc.Dump(text);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (!WritePrivateFile(file_, text + "\n")) return false;
    // Keys new on disk join memory, while keys already held keep this run's value: with a=1 here
    // and a=2, b=3 on disk, a stays 1 and b becomes 3.
    for (const auto& [k, v] : onDisk) stored_.try_emplace(k, v);
    return true;
}
