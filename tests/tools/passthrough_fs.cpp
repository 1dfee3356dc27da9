// Serves a folder through a FUSE mount whose daemon holds none of its files open: every request opens
// the file it is about by its path under the folder, does its read or write, and closes it again, as a
// small passthrough daemon does. Its mount names the folder as its source, or the text PASSTHROUGH_FSNAME
// holds where it is set (any daemon may call itself anything). For the scripts that test
// belkor-scan's outputs and sources on such a mount: between requests, nothing the daemon holds tells
// what it serves. The kernel keeps no attributes of its files: every look at one asks the daemon.
//   passthrough_fs FOLDER MOUNTPOINT
// Runs in the foreground until the mount is unmounted or the daemon is signalled. Exits with 77 and the
// reason where it cannot serve (without root or FUSE), with 2 on a wrong command line.
//   passthrough_fs --refuse-names ERROR FOLDER MOUNTPOINT
// also answers every rename that is to replace nothing (RENAME_NOREPLACE) and every link with ERROR
// (EROFS, EPERM, ENOSYS, EOPNOTSUPP or EINVAL), as the defaults of some FUSE libraries and bridges do,
// and says so on standard error ("refused a rename of PATH", "refused a link of PATH"); other renames and
// everything else it serves as above.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_folder;
int g_namesRefused = 0;  // the errno of renames that replace nothing and of links; 0: served

std::string Under(const char* path) {
    return g_folder + path;
}

int Result(int rc) {
    return rc < 0 ? -errno : rc;
}

// Opens the file for one request, runs `use` on it and closes it.
template <typename Use>
int WithFile(const char* path, int flags, Use use) {
    const int fd = open(Under(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int rc = use(fd);
    close(fd);
    return rc;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    return Result(lstat(Under(path).c_str(), st));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    DIR* dir = opendir(Under(path).c_str());
    if (!dir) return -errno;
    while (const dirent* entry = readdir(dir))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags(0));
    closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    return WithFile(path, fi->flags & ~(O_CREAT | O_EXCL | O_TRUNC), [](int) { return 0; });
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = open(Under(path).c_str(), (fi->flags | O_CREAT) & ~O_TRUNC, mode);
    if (fd < 0) return -errno;
    close(fd);
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    return WithFile(path, O_RDONLY, [&](int fd) { return Result(int(pread(fd, buffer, size, offset))); });
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    return WithFile(path, O_WRONLY, [&](int fd) { return Result(int(pwrite(fd, buffer, size, offset))); });
}

int Fsync(const char* path, int, fuse_file_info*) {
    return WithFile(path, O_RDONLY, [](int fd) { return Result(fsync(fd)); });
}

int Truncate(const char* path, off_t size, fuse_file_info*) {
    return Result(truncate(Under(path).c_str(), size));
}

int MakeDir(const char* path, mode_t mode) {
    return Result(mkdir(Under(path).c_str(), mode));
}

int Unlink(const char* path) {
    return Result(unlink(Under(path).c_str()));
}

int RemoveDir(const char* path) {
    return Result(rmdir(Under(path).c_str()));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    if (g_namesRefused != 0 && flags != 0) {
        std::fprintf(stderr, "refused a rename of %s\n", from);
        return -g_namesRefused;
    }
    return Result(renameat2(AT_FDCWD, Under(from).c_str(), AT_FDCWD, Under(to).c_str(), flags));
}

int Link(const char* from, const char* to) {
    if (g_namesRefused != 0) {
        std::fprintf(stderr, "refused a link of %s\n", from);
        return -g_namesRefused;
    }
    return Result(link(Under(from).c_str(), Under(to).c_str()));
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
    return Result(chmod(Under(path).c_str(), mode));
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    return Result(lchown(Under(path).c_str(), uid, gid));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
    return Result(utimensat(AT_FDCWD, Under(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int StatFs(const char* path, struct statvfs* st) {
    return Result(statvfs(Under(path).c_str(), st));
}

}  // namespace

int main(int argc, char** argv) {
    char* const program = argv[0];
    if (argc == 5 && std::strcmp(argv[1], "--refuse-names") == 0) {
        const struct {
            const char* name;
            int error;
        } errors[] = {{"EROFS", EROFS}, {"EPERM", EPERM}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP},
                      {"EINVAL", EINVAL}};
        for (const auto& e : errors)
            if (std::strcmp(argv[2], e.name) == 0) g_namesRefused = e.error;
        if (g_namesRefused == 0) argc = 0;  // the usage below
        argv += 2;
        argc -= 2;
    }
    if (argc != 3 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: passthrough_fs [--refuse-names ERROR] /ABSOLUTE/FOLDER MOUNTPOINT\n");
        return 2;
    }
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
        std::fprintf(stderr, "passthrough_fs: mounting a FUSE file system needs root and /dev/fuse\n");
        return 77;
    }
    g_folder = argv[1];
    while (g_folder.size() > 1 && g_folder.back() == '/') g_folder.pop_back();
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = Fsync;
    ops.truncate = Truncate;
    ops.mkdir = MakeDir;
    ops.unlink = Unlink;
    ops.rmdir = RemoveDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.utimens = Utimens;
    ops.statfs = StatFs;
    // Nothing kept either: each look at a file asks the daemon.
    const std::string options =
        "fsname=" + std::string(std::getenv("PASSTHROUGH_FSNAME") ? std::getenv("PASSTHROUGH_FSNAME") : g_folder) +
        ",allow_other,default_permissions,attr_timeout=0,entry_timeout=0,negative_timeout=0";
    char* args[] = {program,
                    const_cast<char*>("-f"),
                    const_cast<char*>("-s"),
                    const_cast<char*>("-o"),
                    const_cast<char*>(options.c_str()),
                    argv[2],
                    nullptr};
    return fuse_main(6, args, &ops, nullptr);
}
