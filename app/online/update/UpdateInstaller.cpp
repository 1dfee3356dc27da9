/*
 * Carries an update from the signed manifest to the swapped program folder. The manifest from
 * FetchUpdateManifest goes to StageUpdate, which fills the staging folder that SwapInStagedFolder
 * moves into place; after that either RollBackUpdate or DropUpdateBackup settles what becomes of
 * the old folder. The steps share no state in memory, only sibling folders whose names derive from
 * the program folder, so each step must be given the same folder. None of them consults
 * IsSystemInstall, so that check rests with the caller.
 */
#include "app/online/update/UpdateInstaller.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/online/http/CurlHttpDownload.h"
#include "app/online/http/CurlHttpQuery.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;

namespace {

// 64 KiB bounds the manifest, its signature and the key file alike. The 8 in kMaxUnpackedBytes is
// 64 bits wide because 8 GiB does not fit in 32.
constexpr size_t kMaxManifestBytes = 64 << 10;
constexpr uint64_t kMaxEntries = 100000;
constexpr uint64_t kMaxUnpackedBytes = 8ull << 30;

// Reads at most limit bytes; a longer file is cut there without notice. A file that cannot be
// opened gives the same empty string as an empty one.
std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

bool Fetch(const std::wstring& url, const UpdateTimeouts& timeouts, std::string& body, std::string& error) {
    CCurlHttpQuery query(WideToUtf8(url), "", timeouts.connectMs, timeouts.manifestMs, 0);
    query.SetMaxBodySize(kMaxManifestBytes);
    // Integer division keeps the hundreds: 204 / 100 is 2 and passes, 304 / 100 is 3 and fails.
    // When the transfer itself worked there may be no error text, and then the status is reported
    // instead.
    if (!query.Request() || query.GetResponseCode() / 100 != 2) {
        error = "cannot fetch " + WideToUtf8(url) + ": " +
                (query.GetErrorText().empty() ? "status " + std::to_string(query.GetResponseCode())
                                              : query.GetErrorText());
        return false;
    }
    body = query.TakeResponse();
    return true;
}

// Hashes the file in 64 KiB blocks, so its size does not matter for memory. A failure to open or
// hash gives an empty string, which cannot equal a digest that passed ReadSignedManifest.
std::string Sha256OfFile(const std::string& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    std::vector<char> buffer(1 << 16);
    ssize_t n;
    while (ok && (n = read(fd, buffer.data(), buffer.size())) > 0)
        ok = EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) == 1;
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half of the byte first: 0xA7 gives index 10, 'a', then index 7, '7'. The digits are
    // lower case because StageUpdate compares the text as it stands.
    for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return hex;
}

// The folder's path without a trailing separator, so that names made beside it stay beside it.
std::string FolderPath(const std::string& folder) {
    // Normalising "/opt/app/" keeps the last slash, which leaves the path without a file name;
    // parent_path then gives "/opt/app". Otherwise ".new" would be made inside the folder.
    fs::path path = fs::path(folder).lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    return path.string();
}

bool IsSafeEntryName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
    // unsigned char keeps the bytes of UTF-8 names, 0x80 and up, from turning negative and
    // counting as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    std::stringstream parts(name);
    // Whole parts are compared, so "a/../b" is refused while "a..b/c" passes. A final slash, the
    // mark of a folder, adds no part.
    for (std::string part; std::getline(parts, part, '/');)
        if (part == ".." || part == ".") return false;
    return true;
}

struct UnzipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// Writes the archive's current entry to a new file. O_EXCL makes a second entry of the same name
// fail, and a short write counts as a failure. On failure a partial file may remain, which
// StageUpdate removes with the whole staging folder.
bool ExtractEntry(void* zip, const std::string& path, bool executable) {
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executable ? 0755 : 0644);
    bool ok = fd >= 0;
    std::vector<char> buffer(1 << 16);
    int n = 0;
    while (ok && (n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        ok = write(fd, buffer.data(), static_cast<size_t>(n)) == n;
    if (n < 0) ok = false;
    if (fd >= 0 && close(fd) != 0) ok = false;
    // A damaged entry fails its CRC check here.
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    return ok;
}

}  // namespace

bool IsSystemInstall(const std::string& programFolder) {
    std::error_code ec;
    // Links are resolved first, so a path that leads into /usr through a link is recognised too.
    // When the path cannot be resolved the answer is true, which means no update.
    const fs::path folder = fs::weakly_canonical(programFolder, ec);
    if (ec) return true;
    const std::string text = folder.string();
    if (text == "/usr" || text.rfind("/usr/", 0) == 0) return true;
    // The parent must be writable as well, because renaming the folder and making its siblings
    // change the parent's entries.
    return access(text.c_str(), W_OK) != 0 || access(folder.parent_path().c_str(), W_OK) != 0;
}

std::string StagingFolderOf(const std::string& programFolder) {
    return FolderPath(programFolder) + ".new";
}

std::string BackupFolderOf(const std::string& programFolder) {
    return FolderPath(programFolder) + ".bak";
}

bool FetchUpdateManifest(const std::string& programFolder, const std::wstring& updateBase,
                         const UpdateTimeouts& timeouts, UpdateManifest& manifest, std::string& error) {
    // The key is read before anything is requested, so a folder without one causes no network
    // traffic.
    const std::string key =
        ReadSmallFile((fs::path(programFolder) / kUpdateKeyFile).string(), kMaxManifestBytes);
    if (key.empty()) {
        error = "no update key in the program folder";
        return false;
    }
    // A base with or without a final slash gives the same addresses. ReadSignedManifest gets
    // updateBase as it came and adds the slash itself.
    const std::wstring base = updateBase + (!updateBase.empty() && updateBase.back() == L'/' ? L"" : L"/");
    std::string body, signature;
    if (!Fetch(base + Utf8ToWideString(kManifestName), timeouts, body, error) ||
        !Fetch(base + Utf8ToWideString(kSignatureName), timeouts, signature, error))
        return false;
    return ReadSignedManifest(body, signature, key, updateBase, manifest, error);
}

bool UnpackUpdatePackage(const std::string& archive, const std::string& folder, std::string& error) {
    std::unique_ptr<void, UnzipCloser> zip(unzOpen64(archive.c_str()));
    unz_global_info64 global{};
    if (!zip || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK || global.number_entry == 0 ||
        global.number_entry > kMaxEntries) {
        error = "the package is no archive";
        return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    uint64_t unpacked = 0;
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        // A name that fills the buffer is refused below, so a cut name is never used.
        char name[4096];
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.size_filename >= sizeof name) {
            error = "an archive entry cannot be read";
            return false;
        }
        // Built with the stored length, so a NUL inside the name reaches the control character
        // check instead of ending the name early.
        const std::string entry(name, info.size_filename);
        // The upper byte of the version field names the system that made the entry, 3 being Unix,
        // and then the upper 16 bits of external_fa hold the file mode. For example 0x81ED0000
        // gives 0100755, a regular file whose execute bits lead to 0755. Entries from other
        // systems get mode 0 and so 0644.
        const bool unixMode = (info.version >> 8) == 3;
        const mode_t mode = unixMode ? static_cast<mode_t>(info.external_fa >> 16) : 0;
        if (!IsSafeEntryName(entry) ||
            (unixMode && (S_ISLNK(mode) || (S_IFMT & mode && !S_ISREG(mode) && !S_ISDIR(mode))))) {
            error = "the archive holds an entry that leaves its folder: " + entry;
            return false;
        }
        // Adds up the declared sizes before the entry is written, so the entry that would cross
        // the limit is not unpacked.
        unpacked += info.uncompressed_size;
        if (unpacked > kMaxUnpackedBytes) {
            error = "the archive unpacks too large";
            return false;
        }
        const fs::path target = fs::path(folder) / entry;
        if (entry.back() == '/') {
            fs::create_directories(target, ec);
            continue;
        }
        // Archives need not list folders before their files. If the parent cannot be made, the
        // open in ExtractEntry fails and reports it.
        fs::create_directories(target.parent_path(), ec);
        if (!ExtractEntry(zip.get(), target.string(), (mode & 0111) != 0)) {
            error = "an archive entry cannot be unpacked: " + entry;
            return false;
        }
    }
    return true;
}

bool StageUpdate(const std::string& programFolder, const UpdateManifest& manifest,
                 const UpdateTimeouts& timeouts, std::string& error) {
    const std::string staging = StagingFolderOf(programFolder);
    const std::string package = staging + ".zip";
    std::error_code ec;
    // Leftovers of an earlier stage must go first, since ExtractEntry refuses files that already
    // exist.
    fs::remove_all(staging, ec);
    // Takes its text by value, so that fail(error) moves from a copy and not from error itself.
    auto fail = [&](std::string why) {
        error = std::move(why);
        fs::remove_all(staging, ec);
        fs::remove(package, ec);
        return false;
    };
    CCurlHttpDownload download(WideToUtf8(manifest.url), "", timeouts.connectMs, timeouts.packageMs,
                               manifest.size);
    download.SetStallCut(1, timeouts.stallSeconds);
    if (!download.DownloadTo(package))
        return fail("the package did not download: " + download.GetErrorText());
    // The download limit already stops a larger package, so this catches a shorter one.
    if (download.GetWrittenSize() != manifest.size)
        return fail("the package has not the size of the manifest");
    // The digest is compared before unpacking, so the zip reader only gets bytes the signed
    // manifest vouches for.
    if (Sha256OfFile(package) != manifest.sha256)
        return fail("the package's SHA-256 differs from the manifest's");
    if (!UnpackUpdatePackage(package, staging, error)) return fail(error);
    fs::remove(package, ec);
    return true;
}

bool SwapInStagedFolder(const std::string& programFolder) {
    const std::string folder = FolderPath(programFolder);
    const std::string backup = BackupFolderOf(folder);
    std::error_code ec;
    // A rename cannot replace a folder that has contents, so an old backup is removed first.
    fs::remove_all(backup, ec);
    if (rename(folder.c_str(), backup.c_str()) != 0) return false;
    if (rename(StagingFolderOf(folder).c_str(), folder.c_str()) == 0) return true;
    // The staged folder did not move in, so the old program gets its name back; without this there
    // would be no program folder at all.
    rename(backup.c_str(), folder.c_str());
    return false;
}

bool RollBackUpdate(const std::string& programFolder) {
    const std::string folder = FolderPath(programFolder);
    const std::string failed = folder + ".failed";
    std::error_code ec;
    fs::remove_all(failed, ec);
    // The failed folder is moved aside, not deleted, so that it can be put back if the backup is
    // missing or cannot be renamed.
    if (rename(folder.c_str(), failed.c_str()) != 0) return false;
    if (rename(BackupFolderOf(folder).c_str(), folder.c_str()) != 0) {
        rename(failed.c_str(), folder.c_str());
        return false;
    }
    fs::remove_all(failed, ec);
    return true;
}

// Once the backup is gone, RollBackUpdate returns false and leaves the program folder where it is.
void DropUpdateBackup(const std::string& programFolder) {
    std::error_code ec;
    fs::remove_all(BackupFolderOf(programFolder), ec);
}
