// An image file served through a FUSE mount of the test's own, whose reads that reach into the scan block
// at a given offset wait until the test lets them go: a scan of it reads up to there and then holds, still
// running, for as long as the test needs, however fast or busy the machine. Reads beyond that block (a
// look at the end of the disk) are answered: only the scan's pass waits, as on a device that is slow there.
// Its opens can be held the same way, as a FUSE daemon that is stopped holds them. A stop of the scan does
// not wait for Release: its run gives the held read up within a moment, as on a disk that hangs. Needs root
// and /dev/fuse; Why() says why it could not serve.
//
// The file system is one read-only file, "image", answered by a thread of the test speaking the kernel's
// FUSE protocol. Its reads bypass the page cache, so that each read of the scan reaches it as asked.
//
// Byte ranges can also be made unreadable (Fail: every read that touches them answers EIO, as a disk's bad
// sectors do), or slow (Slow: every read that touches them answers, or fails, after a wait, as a disk that
// retries a weak sector does), and the hold can be narrowed to a range of its own (HoldRange: a disk that
// hangs on a sector until Release, and then answers). Every read can be logged with the time it came.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Fixture.h"

class HeldImage {
public:
    static constexpr uint64_t kScanBlockBytes = 8ull << 20;  // what the engine reads at a time

    static constexpr uint64_t kNoHold = ~0ull;

    // Serves `image` as Path(); a read that reaches into the block at `holdFrom` waits until Release()
    // (kNoHold: none waits). With `concurrent`, the kernel may send a reader's requests side by side (as a
    // disk with a queue takes them) instead of one after the other.
    HeldImage(const std::string& image, uint64_t holdFrom, bool concurrent = false)
        : holdFrom_(holdFrom), concurrent_(concurrent) {
        mountPoint_ =
            std::filesystem::temp_directory_path() / ("held-image-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(reinterpret_cast<uintptr_t>(this)));
        if (geteuid() != 0) {
            why_ = "mounting a FUSE file system needs root";
            return;
        }
        backing_ = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (backing_ < 0 || fstat(backing_, &st) != 0) {
            why_ = "cannot open " + image + ": " + std::strerror(errno);
            return;
        }
        size_ = static_cast<uint64_t>(st.st_size);
        fuse_ = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (fuse_ < 0 || stop_ < 0) {
            why_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
            return;
        }
        std::filesystem::create_directory(mountPoint_);
        const std::string options =
            "fd=" + std::to_string(fuse_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (mount("held-image", mountPoint_.c_str(), "fuse", MS_NOSUID | MS_NODEV | MS_RDONLY,
                  options.c_str()) != 0) {
            why_ = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        server_ = std::thread([this] { Serve(); });
    }

    ~HeldImage() {
        Release();
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        slowCv_.notify_all();
        if (answerer_.joinable()) answerer_.join();
        if (log_) std::fclose(log_);
        if (server_.joinable()) {
            const uint64_t one = 1;
            (void)!write(stop_, &one, sizeof one);
            server_.join();
        }
        if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
        for (int fd : {fuse_, stop_, backing_})
            if (fd >= 0) close(fd);
        std::error_code ec;
        std::filesystem::remove(mountPoint_, ec);
    }

    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;

    // Empty when the image is served; otherwise why not.
    const std::string& Why() const { return why_; }
    // The served file.
    std::string Path() const { return (mountPoint_ / "image").string(); }

    // Answers the reads and opens that wait, and every later one at once.
    void Release() {
        std::vector<Held> answer;
        std::vector<uint64_t> opens;
        {
            std::lock_guard lock(mutex_);
            released_ = true;
            answer.swap(held_);
            opens.swap(heldOpens_);
        }
        for (const Held& h : answer) AnswerRead(h.unique, h.offset, h.size);
        for (uint64_t unique : opens) AnswerOpen(unique);
    }

    // From now on every open of the file waits until Release(), but the first `answered` ones.
    void HoldOpens(size_t answered = 0) {
        std::lock_guard lock(mutex_);
        holdOpens_ = true;
        opensAnswered_ = answered;
    }
    // The opens that reached the file system while they were held.
    size_t OpensHeld() {
        std::lock_guard lock(mutex_);
        return opensHeld_;
    }

    // Lets the scan read on to the end of the block (8 MiB) it waits in, and holds it again after that.
    // A scan paused meanwhile then reaches its pause (a save waits for that), and holds again once it
    // goes on.
    void LetThrough() {
        std::vector<Held> answer;
        {
            std::lock_guard lock(mutex_);
            uint64_t end = holdFrom_ + 1;
            for (const Held& h : held_) end = std::max(end, h.offset + h.size);
            holdFrom_ = (end + kScanBlockBytes - 1) / kScanBlockBytes * kScanBlockBytes;
            answer.swap(held_);
        }
        for (const Held& h : answer) AnswerRead(h.unique, h.offset, h.size);
    }

    // Moves the hold on to `offset` (past the current one): the reads that wait are answered, and the
    // scan reads on until it reaches `offset`.
    void HoldAt(uint64_t offset) {
        std::vector<Held> answer;
        {
            std::lock_guard lock(mutex_);
            holdFrom_ = offset;
            answer.swap(held_);
        }
        for (const Held& h : answer) AnswerRead(h.unique, h.offset, h.size);
    }

    // From now on every read that touches [offset, offset + length) answers EIO.
    void Fail(uint64_t offset, uint64_t length) {
        std::lock_guard lock(mutex_);
        failing_.push_back({offset, offset + length});
    }

    // From now on every read that touches [offset, offset + length) is answered after `delay`: with its
    // data, or with EIO when `fail`.
    void Slow(uint64_t offset, uint64_t length, std::chrono::milliseconds delay, bool fail) {
        std::lock_guard lock(mutex_);
        slow_.push_back({offset, offset + length, delay, fail});
        if (!answerer_.joinable()) answerer_ = std::thread([this] { AnswerLate(); });
    }

    // Writes a line for every read from now on: the time it came (seconds since the epoch), its offset and
    // its length.
    bool LogReads(const std::string& path) {
        std::lock_guard lock(mutex_);
        log_ = std::fopen(path.c_str(), "w");
        return log_ != nullptr;
    }

    // Holds only the reads that touch [offset, offset + length), until Release(), instead of the block.
    void HoldRange(uint64_t offset, uint64_t length) {
        std::lock_guard lock(mutex_);
        holdFrom_ = offset;
        holdLength_ = length;
        released_ = false;
    }

    // The most slow reads that waited for their answer at once: how many requests the reader kept in
    // flight side by side.
    size_t MostSlowReadsAtOnce() {
        std::lock_guard lock(mutex_);
        return mostLate_;
    }

    // How many reads answered EIO so far.
    size_t FailedReads() {
        std::lock_guard lock(mutex_);
        return failedReads_;
    }

    // Waits until a read waits at the hold, or an open that is held: the reader has come that far (false
    // after 60 s without).
    bool WaitUntilHeld(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return heldCv_.wait_for(lock, within, [&] { return !held_.empty() || !heldOpens_.empty(); });
    }

private:
    struct Held {
        uint64_t unique, offset;
        uint32_t size;
    };
    struct SlowRange {
        uint64_t from, to;
        std::chrono::milliseconds delay;
        bool fail;
    };
    struct Late {
        uint64_t unique, offset;
        uint32_t size;
        bool fail;
    };

    // Answers the slow reads when their time has come, each in the order it is due.
    void AnswerLate() {
        std::unique_lock lock(mutex_);
        while (!ending_) {
            if (late_.empty()) {
                slowCv_.wait(lock);
                continue;
            }
            const auto due = late_.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                slowCv_.wait_until(lock, due);
                continue;
            }
            const Late l = late_.begin()->second;
            late_.erase(late_.begin());
            if (l.fail) ++failedReads_;
            lock.unlock();
            if (l.fail)
                Reply(l.unique, EIO);
            else
                AnswerRead(l.unique, l.offset, l.size);
            lock.lock();
        }
        for (const auto& [due, l] : late_) Reply(l.unique, EIO);  // unmounting: nobody waits any more
        late_.clear();
    }
    static constexpr uint64_t kRoot = FUSE_ROOT_ID, kFile = 2;
    static constexpr uint64_t kValidSeconds = 3600;

    void Reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0) {
        fuse_out_header header{};
        header.len = static_cast<uint32_t>(sizeof header + size);
        header.error = -error;
        header.unique = unique;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<void*>(data), size}};
        (void)!writev(fuse_, parts, size ? 2 : 1);
    }

    fuse_attr Attributes(uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        if (node == kRoot) {
            attr.mode = S_IFDIR | 0755;
            attr.nlink = 2;
        } else {
            attr.mode = S_IFREG | 0444;
            attr.nlink = 1;
            attr.size = size_;
            attr.blocks = (size_ + 511) / 512;
        }
        attr.blksize = 4096;
        return attr;
    }

    void AnswerOpen(uint64_t unique) {
        fuse_open_out out{};
        out.open_flags = FOPEN_DIRECT_IO;
        Reply(unique, 0, &out, sizeof out);
    }

    void AnswerRead(uint64_t unique, uint64_t offset, uint32_t size) {
        std::vector<char> data(size);
        const ssize_t n = offset < size_ ? pread(backing_, data.data(), size, static_cast<off_t>(offset)) : 0;
        if (n < 0)
            Reply(unique, errno);
        else
            Reply(unique, 0, data.data(), static_cast<size_t>(n));
    }

    void Serve() {
        std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
        for (;;) {
            pollfd fds[2] = {{fuse_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (!fds[0].revents) continue;
            const ssize_t n = read(fuse_, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
            const auto* in = reinterpret_cast<const fuse_in_header*>(buffer.data());
            Handle(*in, buffer.data() + sizeof *in);
        }
    }

    void Handle(const fuse_in_header& in, const char* body) {
        switch (in.opcode) {
            case FUSE_INIT: {
                const auto* init = reinterpret_cast<const fuse_init_in*>(body);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init->max_readahead;
                out.max_background = concurrent_ ? 64 : 16;
                out.congestion_threshold = concurrent_ ? 48 : 12;
                if (concurrent_) out.flags = init->flags & (FUSE_ASYNC_READ | FUSE_ASYNC_DIO);
                out.max_write = 1 << 17;
                out.time_gran = 1;
                Reply(in.unique, 0, &out, sizeof out);
                return;
            }
            case FUSE_LOOKUP: {
                if (in.nodeid != kRoot || std::strcmp(body, "image") != 0) return Reply(in.unique, ENOENT);
                fuse_entry_out out{};
                out.nodeid = kFile;
                out.generation = 1;
                out.entry_valid = out.attr_valid = kValidSeconds;
                out.attr = Attributes(kFile);
                return Reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_GETATTR: {
                fuse_attr_out out{};
                out.attr_valid = kValidSeconds;
                out.attr = Attributes(in.nodeid);
                return Reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_OPEN: {
                {
                    std::lock_guard lock(mutex_);
                    if (holdOpens_ && !released_ && opensAnswered_-- == 0) {
                        opensAnswered_ = 0;
                        heldOpens_.push_back(in.unique);
                        ++opensHeld_;
                        heldCv_.notify_all();
                        return;
                    }
                }
                return AnswerOpen(in.unique);
            }
            case FUSE_OPENDIR: {
                fuse_open_out out{};
                return Reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_READ: {
                const auto* read = reinterpret_cast<const fuse_read_in*>(body);
                {
                    std::lock_guard lock(mutex_);
                    if (log_) {
                        const double now =
                            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                                .count();
                        std::fprintf(log_, "%.3f %llu %u\n", now,
                                     static_cast<unsigned long long>(read->offset), read->size);
                        std::fflush(log_);
                    }
                    for (const SlowRange& r : slow_)
                        if (read->offset < r.to && read->offset + read->size > r.from) {
                            late_.emplace(std::chrono::steady_clock::now() + r.delay,
                                          Late{in.unique, read->offset, read->size, r.fail});
                            mostLate_ = std::max(mostLate_, late_.size());
                            slowCv_.notify_all();
                            return;
                        }
                    for (const auto& [from, to] : failing_)
                        if (read->offset < to && read->offset + read->size > from) {
                            ++failedReads_;
                            return Reply(in.unique, EIO);
                        }
                    if (!released_ && holdFrom_ != kNoHold && read->offset + read->size > holdFrom_ &&
                        read->offset < holdFrom_ + holdLength_) {
                        held_.push_back({in.unique, read->offset, read->size});
                        heldCv_.notify_all();
                        return;
                    }
                }
                return AnswerRead(in.unique, read->offset, read->size);
            }
            case FUSE_READDIR:
                return Reply(in.unique, 0);  // nothing is listed
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.bsize = out.st.frsize = 4096;
                out.st.namelen = 255;
                return Reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_ACCESS:
            case FUSE_DESTROY:
                return Reply(in.unique, 0);
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return;  // no answer: a held read is answered when it is released
            default:
                return Reply(in.unique, ENOSYS);
        }
    }

    uint64_t holdFrom_;
    const bool concurrent_;
    uint64_t holdLength_ = kScanBlockBytes;
    std::vector<std::pair<uint64_t, uint64_t>> failing_;  // [from, to) byte ranges
    std::vector<SlowRange> slow_;
    std::multimap<std::chrono::steady_clock::time_point, Late> late_;  // slow reads, by when they are due
    std::condition_variable slowCv_;
    std::thread answerer_;
    bool ending_ = false;
    std::FILE* log_ = nullptr;
    size_t failedReads_ = 0;
    size_t mostLate_ = 0;
    uint64_t size_ = 0;
    std::filesystem::path mountPoint_;
    std::string why_;
    int backing_ = -1, fuse_ = -1, stop_ = -1;
    bool mounted_ = false;
    std::thread server_;
    std::mutex mutex_;
    std::condition_variable heldCv_;
    bool released_ = false;
    std::vector<Held> held_;
    bool holdOpens_ = false;
    size_t opensAnswered_ = 0;  // opens still answered before they are held
    std::vector<uint64_t> heldOpens_;
    size_t opensHeld_ = 0;
};

// A fixture image (Fixture.h) with 64 MiB of zeros after it, served held at the first scan block (8 MiB)
// past the fixture's own bytes: a scan reads the whole file system, then holds, running.
inline std::unique_ptr<HeldImage> HoldFixture(const std::string& relative) {
    constexpr uint64_t kBlock = HeldImage::kScanBlockBytes;
    const auto image = UnpackFixture(relative);
    const uint64_t end = (std::filesystem::file_size(image->Path()) + kBlock - 1) / kBlock * kBlock;
    std::filesystem::resize_file(image->Path(), end + 8 * kBlock);
    return std::make_unique<HeldImage>(image->Path(), end);  // it reads the unpacked file, which stays open
}
