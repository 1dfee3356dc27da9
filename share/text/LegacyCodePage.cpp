#include "LegacyCodePage.h"

#include <errno.h>
#include <iconv.h>

#include <vector>

namespace {

// Converts with iconv; on a sequence it cannot convert, writes the replacement and skips
// skipUnit bytes of input.
template <class Out>
Out Convert(const char* to, const char* from, const char* in, size_t inLeft, size_t skipUnit,
            const Out& replacement) {
    Out result;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return result;
    using Unit = typename Out::value_type;
    std::vector<Unit> buffer(1024);
    char* src = const_cast<char*>(in);
    while (inLeft > 0) {
        char* dst = reinterpret_cast<char*>(buffer.data());
        size_t outLeft = buffer.size() * sizeof(Unit);
        const size_t rc = iconv(cd, &src, &inLeft, &dst, &outLeft);
        const int err = errno;
        result.append(buffer.data(), (buffer.size() * sizeof(Unit) - outLeft) / sizeof(Unit));
        if (rc != static_cast<size_t>(-1)) break;
        if (err == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut at the end): one replacement, then go on.
        result += replacement;
        const size_t skip = std::min(skipUnit, inLeft);
        src += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return result;
}

}  // namespace

std::wstring LegacyToWide(const std::string& bytes, const char* codePage) {
    return Convert<std::wstring>("WCHAR_T", codePage, bytes.data(), bytes.size(), 1, L"\uFFFD");
}

std::string WideToLegacy(const std::wstring& text, const char* codePage) {
    return Convert<std::string>(codePage, "WCHAR_T", reinterpret_cast<const char*>(text.data()),
                                text.size() * sizeof(wchar_t), sizeof(wchar_t), "?");
}
