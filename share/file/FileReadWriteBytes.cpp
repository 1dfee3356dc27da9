/*
 * Loads a regular file into a buffer the object keeps, and writes byte blocks to disk through C
 * stdio. Read stores the buffer and its size only after the last byte has arrived, so a failed
 * call changes nothing and can be repeated. Both Write forms end in the pointer form, which
 * records the path and the running total.
 */
#include "FileReadWriteBytes.h"

#include <sys/stat.h>

#include <cstdio>

#include "path/HostPath.h"

const unsigned char* CFileReadWriteBytes::Read(const std::wstring& path) {
    if (data_) return data_.get();
    const std::string host = HostPathOf(path);
    if (host.empty()) return nullptr;
    FILE* f = std::fopen(host.c_str(), "rb");
    if (!f) return nullptr;
    struct stat st {};
    // On Linux fopen with "rb" also succeeds on a folder, so the kind is checked on the opened
    // handle.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        std::fclose(f);
        return nullptr;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The trailing parentheses zero the array; the extra byte stays zero and ends the data, even
    // for an empty file.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size + 1]());
    if (!buffer) {
        std::fclose(f);
        return nullptr;
    }
    uint64_t got = 0;
    while (got < size) {
        const size_t n = std::fread(buffer.get() + got, 1, static_cast<size_t>(size - got), f);
        if (n == 0) break;  // end of file (the file shrank) or a read error
        got += n;
    }
    std::fclose(f);
    if (got != size) return nullptr;
    data_ = std::move(buffer);
    readSize_ = size;
    return data_.get();
}

bool CFileReadWriteBytes::Write(const std::wstring& path, const unsigned char* bytes, uint64_t count,
                                bool append) {
    const std::string host = HostPathOf(path);
    if (host.empty()) return false;
    FILE* f = std::fopen(host.c_str(), append ? "a+b" : "w+b");
    if (!f) return false;
    // Nothing to write still creates the file, or empties it without append; path_ and the total
    // stay unchanged.
    if (!bytes || count == 0) return std::fclose(f) == 0;
    path_ = path;
    writtenTotal_ += count;
    for (uint64_t at = 0; at < count; at += 4096) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(4096, count - at));
        if (std::fwrite(bytes + at, 1, piece, f) != piece) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

bool CFileReadWriteBytes::Write(const std::wstring& path, std::string bytes, bool append) {
    return Write(path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), append);
}
