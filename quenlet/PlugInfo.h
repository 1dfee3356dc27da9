#pragma once
// One package of the plug-in list, as the service listed it.

#include <cstdint>
#include <string>

struct PlugInfo {
    std::wstring url;
    std::wstring version;
    std::wstring md5;
    uint64_t fileSize = 0;
    std::wstring infoJson;
    std::wstring name;
};
