/*
 * Makes, accepts and connects Unix stream sockets between processes of one user, and moves whole
 * buffers over them within a time limit. PipeSocketPath turns a pipe name into a path under
 * RuntimeFolder; Listen binds such a path, and AcceptSameUser or ConnectSameUser yields a
 * connected descriptor for WriteAll and ReadAll. Both of these check the peer's user id before
 * they hand a descriptor out. Waits go through WaitFor against one fixed deadline, so retries do
 * not extend the limit. Listen and CloseListener share a map of lock files, so a listener made by
 * the one has to be closed by the other.
 */
#include "ipc/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace ipc {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_listenLock;
// Callers hold only the socket's descriptor, so its lock file is remembered here. It has to stay
// open as long as the listener does, because closing it drops the flock.
std::map<int, int> g_listenerLocks;  // listening socket -> its lock file

// Stops at 0 once the deadline has passed: a negative time-out would make poll wait without limit.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, so that the zeroed buffer keeps a terminating NUL
    // after the copy.
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

int RawConnect(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) return -1;
    // Non-blocking, so that a server whose queue is full (a hung first instance) makes the connect fail
    // at once instead of waiting for it forever; the socket is blocking again once connected.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits for `events` on fd; false on time-out or when stopFd became readable.
bool WaitFor(int fd, short events, Clock::time_point deadline, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        int n = poll(fds, stopFd >= 0 ? 2 : 1, RemainingMs(deadline));
        // The deadline is absolute, so a retry after a signal waits only for the time that is
        // left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The stop descriptor wins even when fd is ready at the same moment.
        if (stopFd >= 0 && (fds[1].revents & POLLIN)) return false;
        // Also reached when poll reports POLLHUP or POLLERR, which it does unasked; the caller's
        // next call on fd then meets the end or the error.
        return true;
    }
}

}  // namespace

std::string RuntimeFolder(std::string* why) {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    const std::string dir = "/tmp/corvane-" + std::to_string(geteuid());
    const auto refuse = [&](const std::string& reason) {
        if (why) *why = dir + " " + reason + "; set XDG_RUNTIME_DIR to a folder of this user's own";
        return std::string();
    };
    // A folder that exists already is no error here; its owner and mode decide below whether it is
    // used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(std::string("cannot be made: ") + strerror(errno));
    // Judged by what was opened, not by the name: in the shared /tmp anyone may have made it first. A
    // folder of this user's own cannot be replaced by another user there (the sticky bit).
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // Not opened: what stands there says why (a link, not a folder, another user's closed folder).
        const int err = errno;
        if (lstat(dir.c_str(), &st) != 0) return refuse(std::string("cannot be opened: ") + strerror(err));
        if (S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
        if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
        if (st.st_uid == geteuid()) return refuse(std::string("cannot be opened: ") + strerror(err));
    } else {
        const bool read = fstat(fd, &st) == 0;
        close(fd);
        if (!read) return refuse("cannot be read");
    }
    // st comes from fstat or, for a folder that could not be opened, from lstat. In the second
    // case the owner is known to differ, so this line refuses it.
    if (st.st_uid != geteuid()) return refuse("belongs to another user (" + std::to_string(st.st_uid) + ")");
    // One permission bit for group or others is enough to refuse: 0755 & 077 is 055, while 0700
    // gives 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse(std::string("is open to other users (mode ") + mode + ")");
    }
    return dir;
}

std::string PipeSocketPath(const std::wstring& pipeName) {
    std::wstring name = pipeName;
    const std::wstring prefix = L"\\\\.\\pipe\\";
    if (name.compare(0, prefix.size(), prefix) == 0) name = name.substr(prefix.size());
    std::string bytes;
    // One byte comes out for each character, so the result is plain printable ASCII without
    // separators: "a/b" becomes "a_b".
    for (wchar_t c : name) {
        if (c == L'/' || c == L'\\' || c < 0x20 || c > 0x7e)
            bytes += '_';
        else
            bytes += static_cast<char>(c);
    }
    // These names would stand for the folder itself or its parent; with the underscore they are
    // ordinary file names, ".." becoming "_..".
    if (bytes.empty() || bytes == "." || bytes == "..") bytes = "_" + bytes;
    const std::string folder = RuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + bytes;
}

int Listen(const std::string& path) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) return -1;
    // A lock file beside the socket, held while the listener lives, tells a live server from a stale
    // socket file (probing by connecting would leave a connection in the live server's queue).
    const std::string lockPath = path + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return -1;
    // LOCK_NB makes a held lock fail at once. The kernel drops the lock when its holder ends, so a
    // lock file left on disk does not block the next server.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        errno = EADDRINUSE;
        return -1;
    }
    // Only the holder of the lock gets here. The old file has to go first, since bind fails on a
    // path that exists.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod comes before listen, so that the mode is already 0600 when the socket starts to take
    // connections.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        if (fd >= 0) close(fd);
        close(lockFd);
        return -1;
    }
    std::lock_guard lock(g_listenLock);
    g_listenerLocks[fd] = lockFd;
    return fd;
}

void CloseListener(int& fd, const std::string& path) {
    if (fd < 0) return;
    // Removed while the lock is still held: after its release another server may bind the same
    // path, and the unlink would then take away that server's socket.
    unlink(path.c_str());
    int lockFd = -1;
    {
        // The entry goes before the socket is closed, because the descriptor number can be given
        // out again at once and a Listen on another thread would store its own lock under it.
        std::lock_guard lock(g_listenLock);
        if (auto it = g_listenerLocks.find(fd); it != g_listenerLocks.end()) {
            lockFd = it->second;
            g_listenerLocks.erase(it);
        }
    }
    CloseFd(fd);
    // Last, as this lets the next Listen in. The .lock file itself stays on disk and is opened
    // again then.
    if (lockFd >= 0) close(lockFd);
}

long PeerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // The kernel recorded these credentials when the connection was set up; they are not data sent
    // by the peer.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return -1;
    return static_cast<long>(cred.uid);
}

bool PeerIsSameUser(int fd) {
    // A failed query gives -1, which is no valid user id, and so counts as a different user.
    return PeerUid(fd) == static_cast<long>(geteuid());
}

int AcceptSameUser(int listenFd, Millis timeout, int stopFd) {
    if (listenFd < 0) return -1;
    // One deadline for the whole loop: refused clients and retries use up the same time.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!WaitFor(listenFd, POLLIN, deadline, stopFd)) return -1;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED means that the client gave up before it was accepted; the listener
            // itself is still good.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return -1;
        }
        if (PeerIsSameUser(fd)) return fd;
        close(fd);  // another user's process: refused
    }
}

int ConnectSameUser(const std::string& path) {
    int fd = RawConnect(path);
    if (fd >= 0 && !PeerIsSameUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const void* data, size_t size, Millis timeout) {
    if (fd < 0) return false;
    const auto deadline = Clock::now() + timeout;
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default
        // ends the process. MSG_DONTWAIT keeps a full buffer from blocking here, past the
        // deadline.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline, -1)) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size, Millis timeout, int stopFd) {
    if (fd < 0) return false;
    const auto deadline = Clock::now() + timeout;
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        // Waits before each recv, unlike WriteAll, which sends first; the stop descriptor is
        // therefore noticed even while data keeps arriving.
        if (!WaitFor(fd, POLLIN, deadline, stopFd)) return false;
        ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;  // end of stream or error
    }
    return true;
}

void CloseFd(int& fd) {
    // The caller's variable becomes -1 afterwards, so a second call does nothing.
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace ipc
