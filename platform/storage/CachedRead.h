#pragma once
// ReadCached: copies a range of a file that the page cache holds into a buffer, without ever waiting on
// the device.
//
// A read from the page cache is a memory copy that the kernel does on the reading thread, and one thread
// copies into a large buffer at well under the speed the memory allows. So a large range is cut into
// slices that a few helper threads read side by side with the caller (at most one such read at a time in
// the process; a second one meanwhile reads alone).

#include <cstddef>
#include <cstdint>

namespace storage {

struct CachedReadResult {
    uint64_t bytes = 0;  // read from offset on without a gap
    int error = 0;       // errno of a slice that failed (0: stopped at an uncached page or the end)
};

// Reads [offset, offset + length) of fd into dst with RWF_NOWAIT: stops at the first page that is not
// cached, at the end of the file, or at an error. With wholePagesOnly it stops before the first page that
// the cache does not hold completely, without touching it (StreamReadAhead::CachedPrefix).
CachedReadResult ReadCached(int fd, std::byte* dst, uint64_t offset, uint64_t length, bool wholePagesOnly);

}  // namespace storage
