#pragma once
// Reads of a disk that may never answer are left to a process of our own, so that this one can always end.
//
// A process cannot end while a read it asked of a disk is in flight past the page cache: the kernel waits
// for an asynchronous request at the end of its context, and for a read past the page cache in the thread
// that asked it, however it was told to end. Nor while it closes a disk for the last time with a page of it
// still being read: the close waits for the page. On a disk whose sector hangs, a stop would then wait for
// as long as the disk does, forever on one that never answers.
//
// So a ReadHelper is a process of its own (forked from a small process made for that when the first disk
// is opened, so that it holds no copy of this one's memory, and forked ahead of its need), with a
// descriptor of the disk past the page cache: it keeps the requests asked of it in flight side by side,
// and reads them into a stage the two processes share. Waiting for its answers is waiting on a socket,
// which ends with this process. When it is no longer needed, or this process ends, it ends as soon as its
// requests have answered, by itself.
//
// This process does not map the stage: the kernel copies out of it (CopyFromStage). A page a process
// touches for the first time costs a fault, and on a virtual machine each such fault is a trip to the host
// that costs more than the copy of the page; the stage's are all new to this process.
//
// While a helper lives, it holds the disk open: this process's last close of the disk is then not the
// disk's last close, and does not wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace storage {

class ReadHelper {
public:
    struct Answer {
        uint64_t tag;
        int64_t result;      // bytes read, or -errno
        int64_t answeredNs;  // when the helper had the answer, on std::chrono::steady_clock, in ns
    };

    // A helper for the block device that fd reads, with a stage of stageBytes (whole pages) and room for
    // mostInFlight requests at once. Null where none can be had (not a block device, no way past the page
    // cache, no process).
    static std::unique_ptr<ReadHelper> Start(int fd, size_t stageBytes, unsigned mostInFlight);
    // Forks the process helpers are forked from, where it is not yet, on a thread of its own: the first
    // helper then starts without waiting for it. For a disk that is opened to be read.
    static void MakeReady();
    ~ReadHelper();  // the helper ends once the requests in flight have answered; nothing here waits for them
    ReadHelper(const ReadHelper&) = delete;
    ReadHelper& operator=(const ReadHelper&) = delete;

    // Copies length bytes of the stage from stageOffset (not beyond its end) into dst; false where it could
    // not.
    bool CopyFromStage(void* dst, size_t length, uint64_t stageOffset) const;
    uint64_t SectorBytes() const { return m_sector; }
    uint64_t DeviceBytes() const { return m_deviceBytes; }

    // Asks for length bytes (whole sectors) at offset into the stage at stageOffset; the answer carries
    // tag. False: it could not be asked (the helper is gone).
    bool Ask(uint64_t tag, uint64_t offset, uint64_t length, uint64_t stageOffset);
    // The answers that came, at most `most` of them, waiting up to `wait` for the first (nullopt: as long as
    // it takes; a signal does not end the wait). 0: none in time, or the helper is gone (Gone()).
    size_t Take(Answer* out, size_t most, std::optional<std::chrono::milliseconds> wait);
    bool Gone() const { return m_gone; }

private:
    ReadHelper() = default;
    int m_socket = -1;
    int m_stage = -1;  // the stage's memory
    uint64_t m_sector = 512;
    uint64_t m_deviceBytes = 0;
    bool m_gone = false;
};

}  // namespace storage
