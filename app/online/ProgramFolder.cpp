/*
 * Follows the Linux /proc/self/exe link to the running executable and returns its parent folder as
 * text.
 */
#include "app/online/ProgramFolder.h"

#include <filesystem>

std::string ProgramFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}
