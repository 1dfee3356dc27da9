#pragma once
// A heap wide-text buffer for the error and information texts of the library's worker classes, and
// printf-style formatting into wide strings.
//
// Formats follow the C library's wide printf: "%ls" takes a wide text, "%s" a narrow one.

#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

// Formats into a wide string; an empty text when formatting fails.
template <class... Args>
std::wstring FormatWString(const wchar_t* format, Args... args) {
    // The wide printf cannot measure; grow the buffer until the text fits (bounded at 1 Mi characters).
    for (size_t size = 256; size <= (size_t(1) << 20); size *= 4) {
        std::vector<wchar_t> buffer(size);
        const int n = std::swprintf(buffer.data(), size, format, args...);
        if (n >= 0 && static_cast<size_t>(n) < size)
            return std::wstring(buffer.data(), static_cast<size_t>(n));
    }
    return std::wstring();
}

template <class A, class B>
std::wstring FormatWString2(const wchar_t* format, A a, B b) {
    return FormatWString(format, a, b);
}

// "Err:DecodeTable 索引越界,%d,%d" with the byte value and the table size 123.
std::wstring FormatDecodeError(int byte);

class CTextBuf {
public:
    CTextBuf();
    CTextBuf(const CTextBuf&) = delete;
    CTextBuf& operator=(const CTextBuf&) = delete;

    const wchar_t* GetText() const { return text_.get(); }
    wchar_t* GetText() { return text_.get(); }
    uint32_t Capacity() const { return capacity_; }
    uint32_t MaxLength() const { return capacity_ - 1; }
    uint32_t ByteSize() const { return capacity_ * 2; }

    // Makes room for n characters; when n is not below the capacity the text is replaced by a new
    // empty block. Returns the old capacity.
    uint32_t Reserve(uint32_t n);
    // Always a new empty block of n characters.
    void Realloc(uint32_t n);
    // Replaces the text with a finished one (growing as needed).
    void Set(const std::wstring& text);
    template <class... Args>
    void Format(const wchar_t* format, Args... args) {
        Set(FormatWString(format, args...));
    }
    void SetDecodeError(int byte) { Set(FormatDecodeError(byte)); }
    void Clear() { text_[0] = L'\0'; }

private:
    std::unique_ptr<wchar_t[]> text_;
    uint32_t capacity_ = 0;
    uint32_t allocated_ = 0;
};
