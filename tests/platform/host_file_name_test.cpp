// The host file-name rule replaces exactly the characters the listing escapes (and "/").
#include <gtest/gtest.h>

#include "encoding/TextCodec.h"
#include "storage/HostFileName.h"

namespace {

TEST(HostFileName, ReplacesWhatTheListingEscapes) {
    for (wchar_t c = 0; c < 0x180; ++c) {
        const std::string name = storage::SanitizeHostFileName(std::wstring(L"a") + c + L"b");
        const bool replaced = name == "a_b";
        EXPECT_EQ(replaced, IsControlCharacter(c) || c == L'/' || c == L'_') << std::hex << int(c);
    }
}

}  // namespace
