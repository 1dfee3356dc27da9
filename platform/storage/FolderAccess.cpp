/*
 * Climbs from a folder that may not exist yet to its nearest existing ancestor and asks whether
 * this process may write there.
 */
#include "storage/FolderAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace storage {

int FolderWriteProblem(const std::string& path) {
    if (path.empty()) return ENOENT;
    std::string at = path;
    struct stat st {};
    while (stat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        // Up to the parent: "/a/b/" and "/a/b" both give "/a".
        while (at.size() > 1 && at.back() == '/') at.pop_back();
        // From "/a/b" the climb goes to "/a", then "/"; from "out/x" it goes to "out", then ".".
        const size_t slash = at.rfind('/');
        if (slash == std::string::npos)
            at = ".";
        else
            at.resize(slash == 0 ? 1 : slash);
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return faccessat(AT_FDCWD, at.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace storage
