#pragma once
// Test support for raw reads: temporary folders, pattern images and read-only loop devices.

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace storage_test {

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    // A folder in base (for a file system of its own, such as tmpfs in /dev/shm).
    explicit TempDir(const std::filesystem::path& base) {
        std::string tmpl = (base / "corvane-storage-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Byte i of a pattern image: differs between neighbouring sectors, never 0 at a sector's first byte past
// sector 0 and never the sentinel 0xEE that tests fill their buffers with.
inline uint8_t PatternByte(uint64_t i) {
    return static_cast<uint8_t>((i * 7 + i / 512) % 251);
}

inline std::string MakeImage(const std::filesystem::path& path, uint64_t size) {
    std::vector<uint8_t> data(size);
    for (uint64_t i = 0; i < size; ++i) data[i] = PatternByte(i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return path.string();
}

inline bool MatchesPattern(const uint8_t* buf, uint64_t offset, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (buf[i] != PatternByte(offset + i)) return false;
    }
    return true;
}

inline bool AllBytes(const uint8_t* buf, size_t length, uint8_t value) {
    for (size_t i = 0; i < length; ++i) {
        if (buf[i] != value) return false;
    }
    return true;
}

// How many pages of [offset, offset + length) of a file are in the page cache (offset a multiple of the
// page size); ~0 when that cannot be asked.
inline size_t ResidentPages(const std::string& path, uint64_t offset, uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ~size_t{0};
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    ::close(fd);
    if (map == MAP_FAILED) return ~size_t{0};
    std::vector<unsigned char> vec((length + page - 1) / page);
    size_t resident = ~size_t{0};
    if (::mincore(map, length, vec.data()) == 0) {
        resident = 0;
        for (const unsigned char v : vec) resident += v & 1;
    }
    ::munmap(map, length);
    return resident;
}

// Drops a file's clean pages from the page cache; false where they stay (a file system whose files live in
// memory, such as tmpfs).
inline bool EvictFromPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return size > 0 && ResidentPages(path, 0, static_cast<uint64_t>(size)) == 0;
}

// An image attached read-only to a free loop device, detached automatically when the last descriptor on
// it closes. Path() is empty (and Error() says why) where the system lends no loop device.
class LoopDevice {
public:
    // A read-only loop device over image, with logical sectors of blockSize bytes (0: the default, 512).
    // With directIo it reads the image past the page cache, requests side by side, as a disk with a queue.
    explicit LoopDevice(const std::string& image, uint32_t blockSize = 0, bool directIo = false) {
        const int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (ctl < 0) {
            m_error = std::string("no /dev/loop-control: ") + std::strerror(errno);
            return;
        }
        const int backing = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        for (int attempt = 0; backing >= 0 && attempt < 32 && m_fd < 0 && m_error.empty(); ++attempt) {
            const int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
            if (n < 0) {
                m_error = std::string("no free loop device: ") + std::strerror(errno);
                break;
            }
            const std::string path = "/dev/loop" + std::to_string(n);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_error = "cannot open " + path + ": " + std::strerror(errno);
                break;
            }
            loop_config config{};
            config.fd = static_cast<uint32_t>(backing);
            config.info.lo_flags =
                LO_FLAGS_READ_ONLY | LO_FLAGS_AUTOCLEAR | (directIo ? LO_FLAGS_DIRECT_IO : 0);
            config.block_size = blockSize;
            std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                m_fd = fd;
                m_path = path;
            } else {
                const int err = errno;
                ::close(fd);
                if (err != EBUSY) m_error = std::string("LOOP_CONFIGURE: ") + std::strerror(err);
            }
        }
        if (backing < 0) m_error = "cannot open " + image;
        if (backing >= 0) ::close(backing);
        ::close(ctl);
    }
    ~LoopDevice() {
        if (m_fd >= 0) ::close(m_fd);
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};

}  // namespace storage_test
