/*
 * Finds the main program, checks that it exists and starts it detached, turning each failure into
 * a text for the user.
 */
#include "RecoveryLauncher.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "DetachedProcess.h"
#include "ShellExtTexts.h"

namespace shellext {

// With no fixed path, /usr/lib/ext/mod.so gives /usr/lib/ext/Corvane; a module path without a
// slash gives an empty result.
std::string MainProgramPath(const std::string& fixedProgram, const std::string& modulePath) {
    if (!fixedProgram.empty()) return fixedProgram;
    const size_t slash = modulePath.rfind('/');
    if (slash == std::string::npos) return {};
    return modulePath.substr(0, slash + 1) + "Corvane";
}

std::string ModulePath() {
    Dl_info info;
    // dladdr looks up the loaded object that contains this function's own address.
    if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

LaunchResult LaunchMainProgram(const std::string& program, RecoveryActionKind kind,
                               const std::vector<std::string>& paths) {
    const std::vector<std::string> arguments = RecoveryActionCommandLine(kind, paths);
    if (arguments.empty()) return {};
    if (program.empty()) return {false, kFolderErrorText};
    struct stat st;
    // Only a missing path ends here; other stat errors go on to StartDetached, whose error text is
    // then reported.
    if (stat(program.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {false, kInstallerMessage};
    if (const int error = StartDetached(program, arguments); error != 0)
        return {false, std::string(kInstallerMessage) + "\n" + program + ": " + std::strerror(error)};
    return {true, {}};
}

}  // namespace shellext
