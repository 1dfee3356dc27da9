/*
 * Draws numbers and alphanumeric texts from 32-bit words that RandomWord takes from the kernel;
 * RandomInt10To100 alone uses an engine of its own.
 */
#include "RandomText.h"

#include <sys/random.h>

#include <random>

#include "text/TextConvert.h"

namespace {

uint32_t RandomWord() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    // Used when getrandom fails or returns too few bytes. Each thread seeds its own engine once,
    // so no lock is needed.
    static thread_local std::mt19937 fallback{std::random_device{}()};
    return static_cast<uint32_t>(fallback());
}

}  // namespace

uint32_t RandomBelow(uint32_t n, bool) {
    return RandomWord() % (n ? n : 1);
}

std::wstring RandomAlnumW(uint32_t count) {
    std::wstring text;
    text.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The kind is drawn before the character, so about a third of the text is digits, although
        // there are fewer digits than letters.
        switch (RandomWord() % 3) {
            case 0:
                text.push_back(static_cast<wchar_t>(L'A' + RandomWord() % 26));
                break;
            case 1:
                text.push_back(static_cast<wchar_t>(L'a' + RandomWord() % 26));
                break;
            default:
                text.push_back(static_cast<wchar_t>(L'0' + RandomWord() % 10));
                break;
        }
    }
    return text;
}

std::string RandomAlnumA32() {
    return WideToOem(RandomAlnumW(32));
}

int RandomInt10To100() {
    std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(10, 100)(engine);
}
