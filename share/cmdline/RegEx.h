#pragma once
// A small regular-expression helper over wide or narrow strings (Boost.Regex, Perl syntax): all
// matches or the first match, each as the list of its strings (whole match, then every group).
// Errors of the library are caught and kept in the error text.

#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "base/UniteBase.h"
#include "text/TextConvert.h"

template <class String>
class CRegEx : public CUniteBase {
public:
    using Char = typename String::value_type;
    using Regex = boost::basic_regex<Char>;
    using Match = boost::match_results<typename String::const_iterator>;

    ~CRegEx() override = default;

    void SetText(const String& text) { text_ = text; }
    void SetPattern(const String& pattern) { pattern_ = pattern; }

    // Empty arguments fall back to the stored pattern and text; false when either is still empty,
    // when nothing matches, or when the library fails (out is then left as it was cleared).
    bool fetchAll(std::vector<std::vector<String>>& out, String pattern, String text) {
        if (pattern.empty()) pattern = pattern_;
        if (text.empty()) text = text_;
        if (pattern.empty() || text.empty()) return false;
        out.clear();
        try {
            const Regex re(pattern);
            auto start = text.cbegin();
            Match m;
            while (start != text.cend() && boost::regex_search(start, text.cend(), m, re)) {
                out.push_back(Strings(m));
                // An empty match moves one character on, so the search always advances.
                start = m[0].second == start && m[0].length() == 0 ? start + 1 : m[0].second;
            }
        } catch (const boost::regex_error& e) {
            Report("fetch boost::bad_expression %ls", e);
            return false;
        } catch (const std::exception& e) {
            Report("boost::exception %ls", e, "CRegEx::fetchAll");
            return false;
        }
        return !out.empty();
    }

    bool fetch(std::vector<String>& out, String pattern, String text) {
        if (pattern.empty()) pattern = pattern_;
        if (text.empty()) text = text_;
        if (pattern.empty() || text.empty()) return false;
        try {
            const Regex re(pattern);
            Match m;
            if (!boost::regex_search(text.cbegin(), text.cend(), m, re)) return false;
            out = Strings(m);
            return true;
        } catch (const boost::regex_error& e) {
            Report("fetch boost::bad_expression %ls", e);
        } catch (const std::exception& e) {
            Report("boost::exception %ls", e, "CRegEx::fetch");
        }
        return false;
    }

private:
    static std::vector<String> Strings(const Match& m) {
        std::vector<String> strings;
        for (size_t i = 0; i < m.size(); ++i)
            strings.push_back(m[i].matched ? String(m[i].first, m[i].second) : String());
        return strings;
    }

    void Report(const char* format, const std::exception& e, const char* operation = nullptr) {
        const std::wstring wideFormat = Utf8ToWideString(format);
        errText_.Format(wideFormat.c_str(),
                        operation ? Utf8ToWideString(operation).c_str() : ExceptionTextW(e).c_str());
    }

    String text_;
    String pattern_;
};
