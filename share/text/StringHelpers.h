#pragma once
// Trimming, splitting, find-and-replace and case helpers for wide and narrow text.
// Narrow texts are in the program's ANSI/OEM code page (UTF-8); each narrow helper reads and writes
// that same code page.

#include <string>
#include <vector>

// Removes leading, then trailing characters of the set. An empty text or set leaves the text as it is.
std::wstring TrimChars(std::wstring text, std::wstring set);
// Four TrimChars passes with " ", "\t", "\r" and "\n", in that order.
std::wstring TrimWhitespace(std::wstring text);
// Leading runs of " ", "\t", "\r", "\n" in that order, then the trailing runs in the same order.
std::wstring TrimWhitespaceEnds(std::wstring text);
std::string TrimWhitespaceA(std::string text);
std::string TrimCharsA(std::string text, std::string set);

// Splits at every character that occurs in delimiters; each piece goes through TrimWhitespace.
// SplitTrimmed appends the rest after the last delimiter only when it is not empty;
// SplitTrimmedWithTail always appends it. A delimiter string of several characters is a set of
// single-character delimiters.
void SplitTrimmed(std::wstring text, std::wstring delimiters, std::vector<std::wstring>& pieces);
std::vector<std::wstring> SplitTrimmedWithTail(std::wstring text, std::wstring delimiters);
// Pieces of n characters (n of at least 1; 0 is taken as 1), the last one shorter when needed.
void SplitFixedLength(std::wstring text, size_t n, std::vector<std::wstring>& pieces);
bool ContainsWhitespace(std::wstring text);
// Splits at every occurrence of any delimiter character and appends every piece (empty ones too).
void SplitString(const std::wstring& text, const std::wstring& delimiters, std::vector<std::wstring>& pieces);

std::wstring ReplaceFirst(std::wstring text, const std::wstring& find, const std::wstring& replacement);
// Every occurrence; the search goes on after each inserted replacement. An empty find does nothing.
void ReplaceAll(std::wstring& text, const std::wstring& find, const std::wstring& replacement);
// Repeats from the start until no occurrence is left. Does nothing when find is empty or the
// replacement contains find (which would never end).
void ReplaceAllRepeat(std::wstring& text, const std::wstring& find, const std::wstring& replacement);

// Unicode lower or upper case of a copy.
std::string ChangeCaseA(std::string text, bool lower);
std::wstring ChangeCaseW(std::wstring text, bool lower);
