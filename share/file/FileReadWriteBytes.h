#pragma once
// Whole-file reading and writing of bytes. Paths are Windows-form texts (path/HostPath.h).

#include <cstdint>
#include <memory>
#include <string>

class CFileReadWriteBytes {
public:
    CFileReadWriteBytes() = default;
    virtual ~CFileReadWriteBytes() = default;
    CFileReadWriteBytes(const CFileReadWriteBytes&) = delete;
    CFileReadWriteBytes& operator=(const CFileReadWriteBytes&) = delete;

    virtual void ResetCounters() { readSize_ = 0, writtenTotal_ = 0; }

    // The whole file followed by one zero byte, or null. One object reads one file: once data is held
    // it is returned whatever path is given.
    const unsigned char* Read(const std::wstring& path);
    uint64_t GetReadSize() const { return readSize_; }
    uint64_t GetWrittenTotal() const { return writtenTotal_; }
    const std::wstring& GetPath() const { return path_; }

    // Creates or empties the file (or appends to it) and writes the bytes in pieces of 4096.
    bool Write(const std::wstring& path, const unsigned char* bytes, uint64_t count, bool append);
    bool Write(const std::wstring& path, std::string bytes, bool append);

private:
    std::wstring path_;
    std::unique_ptr<unsigned char[]> data_;
    uint64_t readSize_ = 0;
    uint64_t writtenTotal_ = 0;
};
