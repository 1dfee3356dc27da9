/*
 * Maps the first selected item to at most one menu entry, and an entry's kind and paths to the
 * program's argument list. Both steps are pure functions without shared state.
 */
#include "RecoveryCommands.h"

#include "ShellExtTexts.h"

namespace shellext {

std::string GetRecoveryCommandTitle(RecoveryActionKind kind) {
    return kind == RecoveryActionKind::recycleBin || kind == RecoveryActionKind::folder ? kCommandTitle : "";
}

std::optional<ShellMenuEntry> BuildExplorerCommands(const SelectedItem* first) {
    if (!first) return std::nullopt;
    ShellMenuEntry entry;
    entry.icon = kIconName;
    // Trash is tested first and adds no path, so its command line later carries the word "empty".
    if (first->place == ItemPlace::trash) {
        entry.kind = RecoveryActionKind::recycleBin;
    } else if (first->place == ItemPlace::local && first->isDirectory && !first->path.empty()) {
        entry.kind = RecoveryActionKind::folder;
        entry.paths.push_back(first->path);
    } else {
        return std::nullopt;
    }
    entry.title = GetRecoveryCommandTitle(entry.kind);
    return entry;
}

// For example, a folder with the path /data/x gives -action, recovery_dir, -filepath and /data/x
// as four separate arguments.
std::vector<std::string> RecoveryActionCommandLine(RecoveryActionKind kind,
                                                   const std::vector<std::string>& paths) {
    const char* action = nullptr;
    if (kind == RecoveryActionKind::recycleBin) action = "recovery_recylebin";
    if (kind == RecoveryActionKind::folder) action = "recovery_dir";
    if (!action) return {};
    return {"-action", action, "-filepath", paths.empty() ? std::string("empty") : paths.front()};
}

}  // namespace shellext
