// Local stream sockets that stand in for named pipes and for messages between the program's processes:
// a pipe name "\\.\pipe\NAME" is a socket NAME in the user's runtime folder ($XDG_RUNTIME_DIR), mode
// 0600, and both ends check that the peer runs as the same user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace ipc {

using Millis = std::chrono::milliseconds;

// The runtime folder: $XDG_RUNTIME_DIR, else /tmp/corvane-UID, made 0700 when missing and used only
// when it is this user's own and closed to others. Empty when that folder cannot be used (another user
// made it first, or opened it); `why`, when given, then says why.
std::string RuntimeFolder(std::string* why = nullptr);
// The socket path for a pipe name ("\\.\pipe\NAME" or a bare NAME); other separators become '_'. Empty
// when there is no runtime folder to use.
std::string PipeSocketPath(const std::wstring& pipeName);

// Listens on `path` (mode 0600). A live listener already there makes it fail (-1); a stale socket file
// left by an ended process is replaced.
int Listen(const std::string& path);
// Closes a listener made by Listen and removes its socket file.
void CloseListener(int& fd, const std::string& path);
// Accepts the next client that runs as this user, for up to `timeout`; clients of other users are
// closed at once. -1 when none came in time or `stopFd` became readable.
int AcceptSameUser(int listenFd, Millis timeout, int stopFd = -1);
// Connects to a listener that runs as this user; -1 when there is none or it runs as another user.
int ConnectSameUser(const std::string& path);

// The user id of the process at the other end, or -1.
long PeerUid(int fd);
bool PeerIsSameUser(int fd);

// Whole-buffer transfers with a time limit; false on time-out, error or end of stream. A transfer
// that timed out part-way leaves the stream unusable: the caller closes it.
bool WriteAll(int fd, const void* data, size_t size, Millis timeout);
bool ReadAll(int fd, void* data, size_t size, Millis timeout, int stopFd = -1);

void CloseFd(int& fd);

}  // namespace ipc
