/*
 * Holds a text and its terminator in one heap block, whose real size allocated_ may exceed the
 * reported capacity_; a pointer from GetText is dead once the block is replaced.
 */
#include "TextBuf.h"

#include <algorithm>

std::wstring FormatDecodeError(int byte) {
    return FormatWString(L"Err:DecodeTable 索引越界,%d,%d", byte, 123);
}

CTextBuf::CTextBuf() {
    Realloc(260);
}

uint32_t CTextBuf::Reserve(uint32_t n) {
    const uint32_t old = capacity_;
    if (n >= capacity_) {
        Realloc(n);
    } else {
        capacity_ = std::max<uint32_t>(n, 1);  // the block stays; it is at least this large
    }
    return old;
}

void CTextBuf::Realloc(uint32_t n) {
    n = std::max<uint32_t>(n, 1);
    text_ = std::make_unique<wchar_t[]>(n);
    text_[0] = L'\0';
    capacity_ = allocated_ = n;
}

void CTextBuf::Set(const std::wstring& text) {
    // One more for the terminator: a 5-character text needs 6, after which MaxLength gives 5.
    const uint32_t need = static_cast<uint32_t>(text.size() + 1);
    if (need > allocated_) {
        Realloc(need);
    } else {
        Reserve(need);
    }
    std::copy(text.begin(), text.end(), text_.get());
    text_[text.size()] = L'\0';
}
