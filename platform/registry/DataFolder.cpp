/*
 * Finds the user's data folder from the environment, or failing that from the password database.
 */
#include "DataFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative path is passed over, since its meaning would change with the working directory.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/share";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return std::string(pw->pw_dir) + "/.local/share";
    return std::string();
}

std::string DataFolder() {
    const std::string home = DataHome();
    return home.empty() ? std::string() : home + "/Corvane";
}
