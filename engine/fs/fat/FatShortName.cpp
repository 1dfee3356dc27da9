#include "fs/fat/FatShortName.h"

#include "encoding/TextCodec.h"

namespace {

void LowerAscii(std::wstring& s, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] >= L'A' && s[i] <= L'Z') s[i] = wchar_t(s[i] - L'A' + L'a');
}

}  // namespace

std::wstring FatShortEntryName(const uint8_t* entry) {
    std::wstring name;
    if (!entry) return name;
    uint8_t base[8];
    size_t baseLen = 0;
    while (baseLen < 8 && entry[baseLen] != ' ') {
        base[baseLen] = entry[baseLen];
        ++baseLen;
    }
    size_t from = 0;
    if (baseLen > 0 && base[0] == 0xE5) {
        name.push_back(wchar_t(0xE5));  // the deletion mark: the real first byte is lost
        from = 1;
    } else if (baseLen > 0 && base[0] == 0x05) {
        base[0] = 0xE5;  // a name whose first byte really is 0xE5 (a lead byte in CP936)
    }
    name += LegacyToWide(base + from, baseLen - from);
    if (entry[12] & 0x08) LowerAscii(name, 0);

    if (entry[8] != ' ') {
        size_t extLen = 0;
        while (extLen < 3 && entry[8 + extLen] != ' ') ++extLen;
        name.push_back(L'.');
        const size_t extStart = name.size();
        name += LegacyToWide(entry + 8, extLen);
        if (entry[12] & 0x10) LowerAscii(name, extStart);
    }
    return name;
}
