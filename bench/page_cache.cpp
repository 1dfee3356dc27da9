// Page-cache helper of the cold-cache benchmarks: drops a file's pages from the page cache (no root needed),
// or says how many of them it holds.
//
//   page_cache evict FILE     drops the file's clean pages (POSIX_FADV_DONTNEED)
//   page_cache resident FILE  prints the MiB of FILE that are in the page cache

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int Evict(int fd) {
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        std::perror("posix_fadvise");
        return 1;
    }
    return 0;
}

int Resident(int fd) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const long page = ::sysconf(_SC_PAGESIZE);
    constexpr off_t kStep = 256 << 20;
    unsigned long long pages = 0;
    std::vector<unsigned char> vec(static_cast<size_t>(kStep / page));
    for (off_t at = 0; at < size; at += kStep) {
        const size_t len = static_cast<size_t>(size - at < kStep ? size - at : kStep);
        void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, at);
        if (map == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        if (::mincore(map, len, vec.data()) != 0) {
            std::perror("mincore");
            return 1;
        }
        for (size_t i = 0; i < (len + page - 1) / page; ++i) pages += vec[i] & 1;
        ::munmap(map, len);
    }
    std::printf("%llu\n", pages * static_cast<unsigned long long>(page) >> 20);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "evict") != 0 && std::strcmp(argv[1], "resident") != 0)) {
        std::fprintf(stderr, "usage: %s evict|resident FILE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const int rc = std::strcmp(argv[1], "evict") == 0 ? Evict(fd) : Resident(fd);
    ::close(fd);
    return rc;
}
