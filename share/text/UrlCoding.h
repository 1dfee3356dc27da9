#pragma once
// URL encoding and decoding of narrow (UTF-8) texts, and query strings.

#include <map>
#include <string>

// A blank becomes %20, "+" %2B; "*-._", digits and letters stay; with keepEscapes a "%" and two hex
// digits stay as they are and "&/:=?" stay too; every other byte becomes "%" and two upper-case digits.
std::string UrlEncode(const std::string& text, bool keepEscapes);
// "+" becomes a blank. An escape of a character that means something in a URL (! $ & ' ( ) * , - . /
// : ; = ? _ @, digits, letters) stays as written; any other escape becomes its byte (%2B a "+").
std::string UrlDecodeSafe(const std::string& text);
// UrlDecodeSafe, made UTF-8, then UrlEncode keeping escapes.
std::string UrlNormalizeEncoding(const std::string& text);
// UrlDecodeSafe, made UTF-8.
std::string UrlDecodeToUtf8(const std::string& text);
// key=value pairs in key order joined with "&"; with encode each side goes through UrlEncode first.
std::string BuildQueryString(const std::map<std::string, std::string>& pairs, bool encode);
std::string BuildUrl(const std::string& base, const std::map<std::string, std::string>& pairs, bool encode);
