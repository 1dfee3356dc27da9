#pragma once
// A disk image in a temporary file (sparse where it is not written), removed when the object dies.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/DeviceIdentity.h"

class TempImage {
public:
    // An image of the given size, all zeros (sparse).
    explicit TempImage(uint64_t size) {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/corvane-image-XXXXXX";
        m_fd = mkstemp(m_path.data());
        if (m_fd < 0) throw std::runtime_error("mkstemp failed");
        if (ftruncate(m_fd, off_t(size)) != 0) throw std::runtime_error("ftruncate failed");
    }
    // An image holding exactly these bytes.
    explicit TempImage(const std::vector<uint8_t>& bytes) : TempImage(uint64_t(0)) { Write(0, bytes); }
    ~TempImage() {
        if (m_fd >= 0) close(m_fd);
        unlink(m_path.c_str());
    }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;

    void Write(uint64_t offset, const std::vector<uint8_t>& data) {
        if (pwrite(m_fd, data.data(), data.size(), off_t(offset)) != ssize_t(data.size()))
            throw std::runtime_error("pwrite failed");
    }
    void WriteAtLba(uint64_t lba, const std::vector<uint8_t>& data) { Write(lba * 512, data); }

    const std::string& Path() const { return m_path; }
    // The path as the engine takes it (temporary paths are ASCII, so widening each byte is exact).
    std::wstring WidePath() const { return std::wstring(m_path.begin(), m_path.end()); }
    // The image as a scan that opened it knows it (what the guards of its outputs compare with).
    std::vector<storage::DeviceIdentity> Scanned() const {
        const auto identity = storage::IdentifyOpened(m_fd, m_path);
        return identity ? std::vector{*identity} : std::vector<storage::DeviceIdentity>();
    }

private:
    std::string m_path;
    int m_fd = -1;
};
