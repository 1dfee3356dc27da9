/*
 * Exchanges fixed-size records between the program and its updater over a local socket. The server
 * is driven by its owner: Open creates the socket, Path names it for the updater, and repeated
 * Poll calls accept a client and answer it through the handler. The client sends one record and
 * waits for its answer before it returns, so requests and answers stay paired without a sequence
 * number.
 */
#include "app/online/update/UpdateMessages.h"

#include <poll.h>
#include <unistd.h>

#include <random>

#include "ipc/LocalSocket.h"

namespace {

constexpr ipc::Millis kRecordWait{2000};

struct Record {
    uint32_t message;
    int32_t wParam;
    int32_t lParam;
};
// Records go over the socket as they lie in memory, so both ends need the same layout: three
// 4-byte fields without padding.
static_assert(sizeof(Record) == 12);

bool IsReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A hang-up or error counts as readable, so that the read that follows notices the lost
    // connection.
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

std::string RandomSocketName() {
    std::random_device random;
    char name[64];
    snprintf(name, sizeof name, "Corvane-update-%d-%08x%08x", static_cast<int>(getpid()), random(), random());
    return name;
}

}  // namespace

UpdateMessageServer::UpdateMessageServer() = default;

UpdateMessageServer::~UpdateMessageServer() {
    ipc::CloseFd(clientFd_);
    ipc::CloseListener(listenFd_, path_);
    // A server that was never opened has an empty path_, and without the test it would remove a
    // ".lock" in the current folder.
    if (!path_.empty()) unlink((path_ + ".lock").c_str());
}

bool UpdateMessageServer::Open() {
    // A repeated call keeps the socket and its path, which the updater may already have been
    // given.
    if (listenFd_ >= 0) return true;
    const std::string folder = ipc::RuntimeFolder();
    if (folder.empty()) return false;
    path_ = folder + "/" + RandomSocketName();
    listenFd_ = ipc::Listen(path_);
    return listenFd_ >= 0;
}

void UpdateMessageServer::Poll(const Handler& handler) {
    // One client is served at a time; another stays in the listener's queue while this one is
    // connected.
    if (clientFd_ < 0 && listenFd_ >= 0 && IsReadable(listenFd_))
        clientFd_ = ipc::AcceptSameUser(listenFd_, ipc::Millis(0));
    while (clientFd_ >= 0 && IsReadable(clientFd_)) {
        Record record{};
        if (!ipc::ReadAll(clientFd_, &record, sizeof record, kRecordWait)) {
            ipc::CloseFd(clientFd_);  // the updater left, or sent half a message
            return;
        }
        // An unknown message number is answered with 0 without reaching the handler, so the sender
        // still gets its 4 bytes.
        const int32_t answer = record.message == kUpdaterMessage ? handler(record.wParam, record.lParam) : 0;
        if (!ipc::WriteAll(clientFd_, &answer, sizeof answer, kRecordWait)) ipc::CloseFd(clientFd_);
    }
}

UpdateMessageClient::~UpdateMessageClient() {
    ipc::CloseFd(fd_);
}

bool UpdateMessageClient::Connect(const std::string& path) {
    ipc::CloseFd(fd_);
    fd_ = ipc::ConnectSameUser(path);
    return fd_ >= 0;
}

std::optional<int32_t> UpdateMessageClient::Send(int32_t wParam, int32_t lParam) {
    const Record record{kUpdaterMessage, wParam, lParam};
    int32_t answer = 0;
    if (!ipc::WriteAll(fd_, &record, sizeof record, kRecordWait) ||
        !ipc::ReadAll(fd_, &answer, sizeof answer, kRecordWait)) {
        // After a failed exchange the connection is given up, since a late answer would otherwise
        // be taken for the answer to the next message.
        ipc::CloseFd(fd_);
        return std::nullopt;
    }
    return answer;
}
