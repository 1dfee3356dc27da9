#include "StartupAnimationChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ShellTrace.h"
#include "ipc/LocalSocket.h"

StartupAnimationChannel::StartupAnimationChannel(const std::wstring& name) {
    path_ = ipc::PipeSocketPath(L"\\\\.\\pipe\\" + name);
    // Only one server may hold the name: a second process of the program finds it taken and reports
    // into nothing.
    listenFd_ = ipc::Listen(path_);
    if (listenFd_ >= 0) fcntl(listenFd_, F_SETFL, fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
}

StartupAnimationChannel::~StartupAnimationChannel() {
    Close();
}

void StartupAnimationChannel::Close() {
    std::lock_guard<std::mutex> hold(lock_);
    ipc::CloseFd(clientFd_);
    ipc::CloseListener(listenFd_, path_);
}

void StartupAnimationChannel::AcceptPending() {
    while (listenFd_ >= 0) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (!ipc::PeerIsSameUser(fd) || clientFd_ >= 0) {
            close(fd);  // one client at a time, and only of this user
            continue;
        }
        clientFd_ = fd;
    }
}

void StartupAnimationChannel::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    AcceptPending();
    if (clientFd_ < 0) return;
    const ssize_t n = send(clientFd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A client that stopped reading (or left) would otherwise get half a line later: it is dropped.
    if (n != static_cast<ssize_t>(line.size())) ipc::CloseFd(clientFd_);
}

void StartupAnimationChannel::SendState(const std::string& utf8) {
    Write("state:" + utf8 + "\n");
}

void StartupAnimationChannel::SendProgress(int n) {
    Write("progress:" + std::to_string(n < 0 ? 0 : n) + "\n");
}

void StartupAnimationChannel::Exit() {
    Write("exit:\n");
    ShellTrace("等待启动动画退出");
    ShellTrace("动画退出成功");
}

StartupAnimationChannel& GetStartupAnimationChannel() {
    static StartupAnimationChannel channel;
    return channel;
}
