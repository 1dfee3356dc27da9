/*
 * Trims, splits, replaces and changes case in wide strings. The narrow variants convert to wide
 * text, call the wide function and convert back. Splitters treat the delimiter string as a set of
 * single characters and append to the caller's vector without clearing it, except
 * SplitTrimmedWithTail, which returns a new one.
 */
#include "StringHelpers.h"

#include <locale.h>
#include <wctype.h>

#include "text/TextConvert.h"

std::wstring TrimChars(std::wstring text, std::wstring set) {
    if (text.empty() || set.empty()) return text;
    const size_t first = text.find_first_not_of(set);
    if (first == std::wstring::npos) return std::wstring();
    const size_t last = text.find_last_not_of(set);
    // With "-" as the set, "--a-b--" has first 2 and last 4, so three characters remain: "a-b".
    return text.substr(first, last - first + 1);
}

std::wstring TrimWhitespace(std::wstring text) {
    // Each character gets one pass, in this order, and no pass is repeated. " \tkey" becomes
    // "key", but "\t key" keeps its space because the space pass has already run when the tab
    // goes.
    for (const wchar_t* set : {L" ", L"\t", L"\r", L"\n"}) text = TrimChars(std::move(text), set);
    return text;
}

std::wstring TrimWhitespaceEnds(std::wstring text) {
    static const wchar_t kOrder[] = {L' ', L'\t', L'\r', L'\n'};
    size_t start = 0;
    for (wchar_t c : kOrder)
        while (start < text.size() && text[start] == c) ++start;
    size_t end = text.size();
    for (wchar_t c : kOrder)
        while (end > start && text[end - 1] == c) --end;
    return text.substr(start, end - start);
}

std::string TrimWhitespaceA(std::string text) {
    return WideToOem(TrimWhitespace(AnsiToWide(text)));
}

std::string TrimCharsA(std::string text, std::string set) {
    return WideToOem(TrimChars(AnsiToWide(text), AnsiToWide(set)));
}

namespace {

// Neighbouring delimiters give an empty piece between them: "a,,b" becomes "a", "", "b". withTail
// decides what follows a closing delimiter: "a," gives "a" and "" with it, only "a" without. Empty
// text likewise gives one empty piece or none. With no delimiters the whole text is one piece.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiters, bool withTail) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    if (!delimiters.empty()) {
        for (size_t at = text.find_first_of(delimiters); at != std::wstring::npos;
             at = text.find_first_of(delimiters, start)) {
            pieces.push_back(TrimWhitespace(text.substr(start, at - start)));
            start = at + 1;
            if (start >= text.size()) break;
        }
    }
    if (withTail || start < text.size())
        pieces.push_back(TrimWhitespace(text.substr(std::min(start, text.size()))));
    return pieces;
}

locale_t Utf8Locale() {
    // Created once and kept for the life of the process, so case mapping does not depend on the
    // locale the program has set. It is null if the system lacks this locale, and ChangeCaseW then
    // uses the current one.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

void SplitTrimmed(std::wstring text, std::wstring delimiters, std::vector<std::wstring>& pieces) {
    for (auto& piece : Split(text, delimiters, false)) pieces.push_back(std::move(piece));
}

std::vector<std::wstring> SplitTrimmedWithTail(std::wstring text, std::wstring delimiters) {
    return Split(text, delimiters, true);
}

void SplitFixedLength(std::wstring text, size_t n, std::vector<std::wstring>& pieces) {
    // A step of 0 would keep the loop below from ever advancing.
    if (n == 0) n = 1;
    // Empty text also comes this way and gives one empty piece, where the loop would give none.
    if (text.size() < n) {
        pieces.push_back(text);
        return;
    }
    for (size_t at = 0; at < text.size(); at += n) pieces.push_back(text.substr(at, n));
}

bool ContainsWhitespace(std::wstring text) {
    return text.find_first_of(L"\n\r \t") != std::wstring::npos;
}

// Unlike Split, keeps the pieces untrimmed and adds the last one even if empty, so n delimiters
// found give n + 1 pieces: "a,,b," becomes "a", "", "b", "".
void SplitString(const std::wstring& text, const std::wstring& delimiters,
                 std::vector<std::wstring>& pieces) {
    size_t start = 0;
    for (;;) {
        const size_t at = text.find_first_of(delimiters, start);
        if (at == std::wstring::npos || delimiters.empty()) {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::wstring ReplaceFirst(std::wstring text, const std::wstring& find, const std::wstring& replacement) {
    if (text.empty() || find.empty()) return text;
    const size_t at = text.find(find);
    if (at != std::wstring::npos) text.replace(at, find.size(), replacement);
    return text;
}

void ReplaceAll(std::wstring& text, const std::wstring& find, const std::wstring& replacement) {
    if (find.empty()) return;
    // The search goes on behind the inserted text, so a replacement that contains find cannot
    // loop: "aaaa" with "aa" to "a" ends as "aa".
    for (size_t at = text.find(find); at != std::wstring::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

// Searches from the start again after each replacement, so matches formed by earlier ones go too:
// "aaaa" with "aa" to "a" ends as "a". A replacement containing find would never finish, so the
// text is then left unchanged.
void ReplaceAllRepeat(std::wstring& text, const std::wstring& find, const std::wstring& replacement) {
    if (find.empty() || replacement.find(find) != std::wstring::npos) return;
    for (size_t at = text.find(find); at != std::wstring::npos; at = text.find(find))
        text.replace(at, find.size(), replacement);
}

// Maps one character to one character, so the length never changes.
std::wstring ChangeCaseW(std::wstring text, bool lower) {
    const locale_t locale = Utf8Locale();
    for (wchar_t& c : text) {
        if (locale) {
            c = static_cast<wchar_t>(lower ? towlower_l(static_cast<wint_t>(c), locale)
                                           : towupper_l(static_cast<wint_t>(c), locale));
        } else {
            c = static_cast<wchar_t>(lower ? towlower(static_cast<wint_t>(c))
                                           : towupper(static_cast<wint_t>(c)));
        }
    }
    return text;
}

std::string ChangeCaseA(std::string text, bool lower) {
    return WideToOem(ChangeCaseW(AnsiToWide(text), lower));
}
