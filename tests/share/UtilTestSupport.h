#pragma once
// A temporary folder for the utility library's file tests, named both ways: host and Windows form.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "path/HostPath.h"

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/corvane-util-XXXXXX";
        host_ = mkdtemp(pattern) ? pattern : "";
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(host_, ec);
    }
    const std::string& Host() const { return host_; }
    std::string Host(const std::string& name) const { return host_ + "/" + name; }
    // The Windows form of the folder or of a name inside it.
    std::wstring Win(const std::wstring& name = L"") const {
        const std::wstring base = WindowsPathOf(host_);
        return name.empty() ? base : base + L"\\" + name;
    }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(Host(name), std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Host(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string host_;
};
