#include "storage/ReadHelper.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace storage {
namespace {

struct Request {
    uint64_t tag;
    uint64_t offset;
    uint64_t length;
    uint64_t stageOffset;
};

// The helper's first answer says whether it can take requests.
constexpr uint64_t kReadyTag = ~uint64_t{0};
constexpr unsigned kMostAnswersAtOnce = 64;

// What follows runs in the maker of helpers and in the helpers (below), forked from a process whose other
// threads may have held any lock at the fork: system calls only, and nothing that allocates.

void CloseRange(int first, int last) {
    if (first > last) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
        return;
    for (int fd = first; fd <= std::min(last, 65535); ++fd) ::close(fd);
}

// Closes every descriptor but those kept (in ascending order), so that a helper holds nothing of its
// parent's: not its output (a test or a shell waits for that to end), nor another helper's socket.
void CloseAllBut(const int* kept, int count) {
    int from = 0;
    for (int i = 0; i < count; ++i) {
        CloseRange(from, kept[i] - 1);
        from = kept[i] + 1;
    }
    CloseRange(from, ~0u >> 1);
}

// The time now on the clock of std::chrono::steady_clock (CLOCK_MONOTONIC), which a forked process may read.
int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void Send(int socket, uint64_t tag, int64_t result) {
    const ReadHelper::Answer answer{tag, result, NowNs()};
    ::send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
}

[[noreturn]] void Serve(int socket, int disk, std::byte* stage, uint64_t stageBytes, unsigned most) {
    aio_context_t context = 0;
    const int answered = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const bool ready = answered >= 0 && ::syscall(SYS_io_setup, most, &context) == 0;
    Send(socket, kReadyTag, ready ? 0 : -EIO);
    if (!ready) ::_exit(0);
    for (;;) {
        pollfd fds[2] = {{socket, POLLIN, 0}, {answered, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;  // EINTR
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(answered, &count, sizeof count);
            io_event events[kMostAnswersAtOnce];
            const timespec none{0, 0};
            long got;
            while ((got = ::syscall(SYS_io_getevents, context, 0L, static_cast<long>(kMostAnswersAtOnce),
                                    events, &none)) > 0) {
                for (long e = 0; e < got; ++e) Send(socket, events[e].data, events[e].res);
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            Request request;
            const ssize_t n = ::recv(socket, &request, sizeof request, MSG_DONTWAIT);
            // The parent is done with the helper, or has ended: what is in flight is waited for by the
            // kernel as the helper ends.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ::_exit(0);
            if (n != sizeof request) continue;
            if (request.stageOffset > stageBytes || request.length > stageBytes - request.stageOffset) {
                Send(socket, request.tag, -EINVAL);  // not within the stage
                continue;
            }
            iocb cb{};
            cb.aio_data = request.tag;
            cb.aio_lio_opcode = IOCB_CMD_PREAD;
            cb.aio_fildes = static_cast<uint32_t>(disk);
            cb.aio_buf = reinterpret_cast<uint64_t>(stage + request.stageOffset);
            cb.aio_nbytes = request.length;
            cb.aio_offset = static_cast<int64_t>(request.offset);
            cb.aio_flags = IOCB_FLAG_RESFD;
            cb.aio_resfd = static_cast<uint32_t>(answered);
            iocb* list[1] = {&cb};
            if (::syscall(SYS_io_submit, context, 1L, list) != 1) Send(socket, request.tag, -errno);
        }
    }
}

// Forks a process that runs serve() with every signal blocked: it ends when the process it serves is done
// with it, not at a signal meant for that process's group. Its process number, or -1.
template <class Serve>
pid_t ForkServing(Serve serve) {
    const pid_t child = ::fork();
    if (child == 0) {
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        serve();
        ::_exit(0);  // never back into the caller's code in the child
    }
    return child;
}

// What the maker of helpers is asked for: a helper with a stage of stageBytes and room for `most`
// requests, with the disk (past the page cache), the helper's end of its socket and the stage's memory.
struct Making {
    uint64_t stageBytes;
    uint32_t most;
};
constexpr int kMakingFds = 3;

// Sends a Making with its descriptors; false where it could not (the receiver is gone).
bool SendMaking(int socket, const Making& making, const int (&fds)[kMakingFds]) {
    iovec iov{const_cast<Making*>(&making), sizeof making};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    __builtin_memcpy(CMSG_DATA(c), fds, sizeof fds);
    return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == sizeof making;
}

// Receives a Making with its three descriptors (one without them is dropped); false at the sender's end.
bool ReceiveMaking(int socket, Making& making, int (&fds)[kMakingFds]) {
    for (;;) {
        iovec iov{&making, sizeof making};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (int& fd : fds) fd = -1;
        const cmsghdr* c = CMSG_FIRSTHDR(&msg);
        if (c != nullptr && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof fds))
            __builtin_memcpy(fds, CMSG_DATA(c), sizeof fds);
        if (n == sizeof making && fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0) return true;
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
}

// What a helper's process does once it has its Making.
[[noreturn]] void BeHelper(const Making& making, int disk, int answers, int stage) {
    void* at = ::mmap(nullptr, making.stageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, stage, 0);
    if (at == MAP_FAILED) {
        Send(answers, kReadyTag, -ENOMEM);
        ::_exit(0);
    }
    int kept[2] = {std::min(disk, answers), std::max(disk, answers)};
    CloseAllBut(kept, 2);
    Serve(answers, disk, static_cast<std::byte*>(at), making.stageBytes, making.most);
}

// Forks a helper ahead of its Making, which it waits for on the socket returned (-1: none could be
// forked). It ends unused where the maker ends first.
int ForkSpare() {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
    const int own = sockets[1];
    const pid_t spare = ForkServing([own] {
        CloseAllBut(&own, 1);
        Making making{};
        int fds[kMakingFds];
        if (!ReceiveMaking(own, making, fds)) ::_exit(0);
        ::close(own);
        BeHelper(making, fds[0], fds[1], fds[2]);
    });
    ::close(own);
    if (spare < 0) {
        ::close(sockets[0]);
        return -1;
    }
    return sockets[0];
}

// The maker: makes a helper for each Making it is sent, until this process is done with it. Its helpers
// are its own children, which the kernel reaps as they end: nothing waits for a process to end on the way
// to a helper (an end costs the tear-down of a copy of this process's memory, some milliseconds). Each
// is forked ahead, while the one before it works, so that a helper starts without waiting for a fork.
[[noreturn]] void ServeMaker(int socket) {
    struct sigaction reap {};
    reap.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &reap, nullptr);
    int spare = ForkSpare();
    for (;;) {
        Making making{};
        int fds[kMakingFds];
        if (!ReceiveMaking(socket, making, fds)) ::_exit(0);
        const bool handed = spare >= 0 && SendMaking(spare, making, fds);
        if (spare >= 0) ::close(spare);
        if (!handed && ForkServing([&] { BeHelper(making, fds[0], fds[1], fds[2]); }) < 0)
            Send(fds[1], kReadyTag, -EAGAIN);  // no process: none is waited for
        for (int fd : fds) ::close(fd);
        spare = ForkSpare();
    }
}

// Helpers are not forked from this process, which may hold much memory by then: a process forked from it
// keeps its own copy of every page this one writes afterwards, for as long as it lives. They are forked
// from a maker, itself forked from this process when the first disk is opened (or at the first helper),
// while it is small as a rule.
class Maker {
public:
    // Sends the maker what a helper needs; false: no maker could be had.
    bool Make(int disk, int answers, int stage, const Making& making) {
        std::lock_guard lock(m_mutex);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_socket < 0 && !Start()) return false;
            if (SendMaking(m_socket, making, {disk, answers, stage})) return true;
            ::close(m_socket);  // the maker is gone: another one is made
            m_socket = -1;
            while (::waitpid(m_maker, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        return false;
    }

    // Forks the maker now where it is not yet.
    void Ready() {
        std::lock_guard lock(m_mutex);
        if (m_socket < 0) Start();
    }

private:
    bool Start() {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) return false;
        const int socket = sockets[1];
        m_maker = ForkServing([socket] {
            CloseAllBut(&socket, 1);
            ServeMaker(socket);
        });
        ::close(sockets[1]);
        if (m_maker < 0) {
            ::close(sockets[0]);
            return false;
        }
        m_socket = sockets[0];
        return true;
    }

    std::mutex m_mutex;
    int m_socket = -1;  // kept while this process runs: the maker ends with it
    pid_t m_maker = -1;
};

Maker& TheMaker() {
    static Maker* const maker = new Maker;  // never destroyed: a helper may be asked for at the very end
    return *maker;
}

}  // namespace

void ReadHelper::MakeReady() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            std::thread([] { TheMaker().Ready(); }).detach();
        } catch (const std::system_error&) {  // no thread: the first helper forks the maker
        }
    });
}

std::unique_ptr<ReadHelper> ReadHelper::Start(int fd, size_t stageBytes, unsigned mostInFlight) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return nullptr;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int disk = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_DIRECT);
    if (disk < 0) return nullptr;
    std::unique_ptr<ReadHelper> helper(new ReadHelper);
    int sector = 0;
    int sockets[2] = {-1, -1};
    const int memory = ::memfd_create("corvane-stage", MFD_CLOEXEC);
    helper->m_stage = memory;
    const bool made = ::ioctl(disk, BLKSSZGET, &sector) == 0 && sector > 0 &&
                      ::ioctl(disk, BLKGETSIZE64, &helper->m_deviceBytes) == 0 && memory >= 0 &&
                      ::ftruncate(memory, static_cast<off_t>(stageBytes)) == 0 &&
                      ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0;
    helper->m_socket = sockets[0];
    helper->m_sector = static_cast<uint64_t>(sector);
    const bool asked =
        made && TheMaker().Make(disk, sockets[1], memory, {stageBytes, static_cast<uint32_t>(mostInFlight)});
    for (int fd : {sockets[1], disk})
        if (fd >= 0) ::close(fd);
    Answer ready{};
    if (!asked || helper->Take(&ready, 1, std::chrono::seconds(10)) != 1 || ready.tag != kReadyTag ||
        ready.result != 0)
        return nullptr;
    return helper;
}

ReadHelper::~ReadHelper() {
    if (m_socket >= 0) ::close(m_socket);
    if (m_stage >= 0) ::close(m_stage);
}

bool ReadHelper::CopyFromStage(void* dst, size_t length, uint64_t stageOffset) const {
    auto* out = static_cast<std::byte*>(dst);
    while (length != 0) {
        const ssize_t n = ::pread(m_stage, out, length, static_cast<off_t>(stageOffset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<size_t>(n);
        stageOffset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadHelper::Ask(uint64_t tag, uint64_t offset, uint64_t length, uint64_t stageOffset) {
    const Request request{tag, offset, length, stageOffset};
    if (m_gone || ::send(m_socket, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) {
        m_gone = true;
        return false;
    }
    return true;
}

size_t ReadHelper::Take(Answer* out, size_t most, std::optional<std::chrono::milliseconds> wait) {
    if (m_gone || most == 0) return 0;
    // A signal does not end the wait: "none in time" is said only once the time is up.
    const auto until = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
    for (;;) {
        pollfd p{m_socket, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        const int ms = wait ? static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)) : -1;
        const int ready = ::poll(&p, 1, ms);
        if (ready > 0) break;
        if (ready == 0 || errno != EINTR) return 0;
    }
    size_t got = 0;
    while (got < most) {
        const ssize_t n = ::recv(m_socket, &out[got], sizeof(Answer), MSG_DONTWAIT);
        if (n == sizeof(Answer)) {
            ++got;
            continue;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) m_gone = true;
        break;
    }
    return got;
}

}  // namespace storage
