// Which recovery command a file-manager menu offers, and the arguments the program is started with
// for it. Only the first selected item is looked at, so a menu over any number of files costs what one
// file does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shellext {

// 1 scans the Recycle Bin, 2 the volume of a folder; 0 marks a separator, which is never offered.
enum class RecoveryActionKind : int { separator = 0, recycleBin = 1, folder = 2 };

// Where a selected item lives, as its file manager's location tells.
enum class ItemPlace { local, trash, other };

// The first item of a selection, as the module read it from its file manager.
struct SelectedItem {
    ItemPlace place = ItemPlace::other;
    std::string path;  // for a local item: its path, bytes as the file system has them
    bool isDirectory = false;
};

// One offered command: what the menu shows and everything its launch needs, so that choosing it
// starts exactly the selection it was offered for.
struct ShellMenuEntry {
    std::string title;
    std::string icon;  // themed icon name
    RecoveryActionKind kind = RecoveryActionKind::separator;
    std::vector<std::string> paths;  // the first selected path, or none
};

// The command title for kinds 1 and 2; empty otherwise.
std::string GetRecoveryCommandTitle(RecoveryActionKind kind);

// The Recycle Bin command for an item in the Trash, the folder command for a local folder, nothing for
// anything else (a file, a remote location, no selection). Never both.
std::optional<ShellMenuEntry> BuildExplorerCommands(const SelectedItem* first);

// The program's arguments for a command: "-action recovery_recylebin" or "-action recovery_dir", then
// "-filepath" and the first path unchanged, or the word "empty" when there is none. Each is one
// argument of a vector: no quoting, no shell. Empty for any other kind.
std::vector<std::string> RecoveryActionCommandLine(RecoveryActionKind kind,
                                                   const std::vector<std::string>& paths);

}  // namespace shellext
