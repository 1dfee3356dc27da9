/*
 * Turns text made of /name=value options into a map and writes the map back as one line or as
 * separate arguments. The constructor joins the program's arguments into the stored line, and
 * Parse fills the map from that line or from a given text. Values stay in the map as written,
 * quotes and escapes included; GetValue and the two builders decode them on the way out. Parse
 * therefore has to run before options from a command line can be read.
 */
#include "CmdLineParse.h"

#include <wctype.h>

namespace {

// Group 1: a slash and a name; group 2: a quoted value (escaped quotes allowed) or a bare run.
const wchar_t* const kOptionPattern = LR"((/\S+)\s*=("(?:[^"\\]|\\.)*"|\S*))";

std::wstring Lower(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    return out;
}

// Quotes an argument only when a blank or a quote in it would blur where it ends.
std::wstring QuoteArgument(const std::wstring& arg) {
    if (arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    const size_t eq = arg.find(L'=');
    // The first blank or quote must come after the equals sign: /dir=C:\My Docs becomes
    // /dir="C:\My Docs", while a blank inside the name gets the whole argument quoted.
    if (!arg.empty() && arg[0] == L'/' && eq != std::wstring::npos && arg.find_first_of(L" \t\n\v\"") > eq)
        return arg.substr(0, eq + 1) + CCmdLineParse::QuoteValue(arg.substr(eq + 1));
    return CCmdLineParse::QuoteValue(arg);
}

}  // namespace

std::wstring CCmdLineParse::QuoteValue(const std::wstring& value) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : value) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Two for each held backslash plus one for the quote itself, so one backslash before a
            // quote comes out as three.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');  // doubled before the closing quote
    out.push_back(L'"');
    return out;
}

std::wstring CCmdLineParse::UnquoteValue(const std::wstring& stored) {
    if (stored.size() < 2 || stored.front() != L'"' || stored.back() != L'"') {
        // A bare value: stray quotes at either end go.
        const size_t first = stored.find_first_not_of(L'"');
        // Nothing but quotes, or nothing at all, gives an empty value.
        if (first == std::wstring::npos) return std::wstring();
        const size_t last = stored.find_last_not_of(L'"');
        return stored.substr(first, last - first + 1);
    }
    const std::wstring inner = stored.substr(1, stored.size() - 2);
    std::wstring out;
    size_t backslashes = 0;
    for (wchar_t c : inner) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Each pair stands for one backslash; an odd one left over escapes the quote.
            out.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) out.push_back(L'"');
            // An unescaped quote inside cannot come from the pattern; it is dropped.
        } else {
            out.append(backslashes, L'\\');
            out.push_back(c);
        }
        backslashes = 0;
    }
    // Pairs halve here too, but an unpaired last backslash is kept, so a hand-written "C:\" still
    // reads as C:\.
    out.append(backslashes / 2 + backslashes % 2, L'\\');
    return out;
}

CCmdLineParse::CCmdLineParse(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (!commandLine_.empty()) commandLine_.push_back(L' ');
        commandLine_ += QuoteArgument(argv[i]);
    }
}

bool CCmdLineParse::Parse(const wchar_t* text) {
    options_.clear();
    const std::wstring input = text ? text : L"";
    std::vector<std::vector<std::wstring>> matches;
    // Also false when the text is empty or holds no option, so a start without options is reported
    // as an error.
    if (!matcher_.fetchAll(matches, kOptionPattern, input)) {
        errText_.Format(L"Err:无法解析命令行参数\r\n%ls", input.c_str());
        return false;
    }
    for (const auto& m : matches) {
        if (m.size() != 3) {
            errText_.Format(L"Err:参数有异常\r\n%ls", m.empty() ? L"" : m[0].c_str());
            return false;
        }
        // A repeated name keeps its last value: /A=1 /a=2 leaves /a with 2.
        options_[Lower(m[1])] = m[2];
    }
    return true;
}

bool CCmdLineParse::Parse() {
    return Parse(commandLine_.c_str());
}

bool CCmdLineParse::GetValue(const wchar_t* name, std::wstring& value) const {
    const std::wstring key = Lower(name ? name : L"");
    if (key.empty()) return false;
    auto it = options_.find(key);
    if (it == options_.end()) return false;
    value = UnquoteValue(it->second);
    return true;
}

// A missing option and an empty value look the same here; the overload returning bool tells them
// apart.
std::wstring CCmdLineParse::GetValue(const std::wstring& name) const {
    std::wstring value;
    GetValue(name.c_str(), value);
    return value;
}

void CCmdLineParse::SetValue(const wchar_t* name, const wchar_t* value) {
    options_[name ? name : L""] = value ? value : L"";
}

void CCmdLineParse::BuildCommandLine(std::wstring& out) const {
    out.clear();
    for (const auto& [name, value] : options_) {
        if (!out.empty()) out.push_back(L' ');
        // Decoding first gives bare and quoted values one form: /a=b is written as /a="b".
        out += name + L"=" + QuoteValue(UnquoteValue(value));
    }
}

std::wstring CCmdLineParse::BuildCommandLine() const {
    std::wstring out;
    BuildCommandLine(out);
    return out;
}

std::vector<std::wstring> CCmdLineParse::BuildArgumentVector() const {
    std::vector<std::wstring> args;
    // No quotes here: each element is already a whole argument, and quotes would become part of
    // the value.
    for (const auto& [name, value] : options_) args.push_back(name + L"=" + UnquoteValue(value));
    return args;
}
