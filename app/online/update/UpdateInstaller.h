// Installing an update beside the program folder. Staging fetches the signed manifest from the update
// address, downloads the package (never more than the manifest's size), checks its size and SHA-256 and
// unpacks it into "<program folder>.new"; nothing of the installed program changes until then, and a
// failed stage leaves no staging folder behind. Swapping renames the program folder to
// "<program folder>.bak" and the new one into its place; the backup stays until the new program has
// started, and rolling back puts it back.
#pragma once

#include <string>

#include "app/online/update/UpdateManifest.h"

struct UpdateTimeouts {
    long connectMs = 15000;
    long manifestMs = 30000;
    long packageMs = 30 * 60 * 1000;
    // A package download that moves less than a byte a second for this long has stalled and fails; a
    // slow one that keeps moving goes on until packageMs.
    long stallSeconds = 20;
};

// The program folder is updated only when it is the user's own: not below /usr and writable, with its
// parent, by the user. A system-wide install is left to the system's package manager.
bool IsSystemInstall(const std::string& programFolder);

std::string StagingFolderOf(const std::string& programFolder);
std::string BackupFolderOf(const std::string& programFolder);

// Fetches and verifies the manifest below `updateBase` with the key file in the program folder. False
// with a reason in `error` when there is no key file, no manifest or no valid signature.
bool FetchUpdateManifest(const std::string& programFolder, const std::wstring& updateBase,
                         const UpdateTimeouts& timeouts, UpdateManifest& manifest, std::string& error);

// Downloads, checks and unpacks the package of `manifest` into the staging folder.
bool StageUpdate(const std::string& programFolder, const UpdateManifest& manifest,
                 const UpdateTimeouts& timeouts, std::string& error);

// A zip archive unpacked into `folder` (created): entries keep their execute bits; an entry whose name
// is absolute, holds "..", a backslash or a control character, or that is a link, refuses the archive.
bool UnpackUpdatePackage(const std::string& archive, const std::string& folder, std::string& error);

// The staged folder in the program folder's place, the old one kept as the backup.
bool SwapInStagedFolder(const std::string& programFolder);
// The backup back in the program folder's place; the failed new folder is removed.
bool RollBackUpdate(const std::string& programFolder);
void DropUpdateBackup(const std::string& programFolder);
