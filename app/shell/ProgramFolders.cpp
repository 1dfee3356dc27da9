/*
 * Collects the candidate resource folders in order of preference and keeps those that exist.
 */
#include "ProgramFolders.h"

#include <string>

#include "BuildResourceDirs.h"

std::vector<SOUI::SStringW> ProgramResourceFolders(const std::filesystem::path& programFolder) {
    std::vector<std::string> candidates = {
        (programFolder / "resources" / "main").string(),
        (programFolder / "resources" / "global").string(),
        (programFolder / "resources" / "system").string(),
    };
    for (const char* dir : {CORVANE_RESOURCE_DIRS}) candidates.emplace_back(dir);
    std::vector<SOUI::SStringW> folders;
    // With an error code is_directory returns false instead of throwing, so a path that cannot be
    // examined is simply left out.
    std::error_code ec;
    for (const auto& c : candidates)
        if (std::filesystem::is_directory(c, ec)) folders.push_back(SOUI::Utf8ToW(c));
    return folders;
}
