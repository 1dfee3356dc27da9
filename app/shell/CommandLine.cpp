/*
 * Sorts the arguments into options, switches and positional words, and turns the "action" option
 * into a record that can be sent to a window. SetProcessArguments must have run before either
 * send, since both parse the recorded arguments again. BuildRecord then decides whether there is
 * anything to send, and its refusal text tells a path that does not fit from a plain lack of
 * action.
 */
#include "CommandLine.h"

#include <cstdio>

#include "ShellTrace.h"
#include "encoding/TextCodec.h"
#include "text/TextConvert.h"
#include "window/SingleExe.h"

namespace {

// Tests only the start of the text, as the stream stops at the first character that cannot belong
// to a number: "-5" and "-5kg" pass, "-action" does not. This lets a negative number be a value
// although it begins with a dash.
bool ReadsAsNumber(const std::wstring& arg) {
    std::wistringstream in(arg);
    double value = 0;
    return static_cast<bool>(in >> value);
}

// Applied to stored names and to looked-up ones alike, so "-action", "--action" and "action" all
// mean the same option.
std::wstring StripDashes(const std::wstring& arg) {
    const size_t first = arg.find_first_not_of(L'-');
    return first == std::wstring::npos ? arg : arg.substr(first);
}

}  // namespace

void CommandLineOptions::Parse(int argc, const wchar_t* const* argv) {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
    Parse(args);
}

void CommandLineOptions::Parse(const std::vector<std::wstring>& args) {
    m_mapOptions.clear();
    m_vecPositional.clear();
    m_vecArgs = args;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (ReadsAsNumber(arg) || arg.empty() || arg[0] != L'-') {
            m_vecPositional.push_back(arg);
            continue;
        }
        const std::wstring name = StripDashes(arg);
        // The first "=" splits the argument: "-a=b=c" stores "b=c" under "a".
        if (const size_t eq = name.find(L'='); eq != std::wstring::npos) {
            m_mapOptions.emplace(name.substr(0, eq), name.substr(eq + 1));
        } else if (i + 1 < args.size() &&
                   (ReadsAsNumber(args[i + 1]) || args[i + 1].empty() || args[i + 1][0] != L'-')) {
            // The next argument is taken as the value, and the extra step keeps it from being read
            // again as a positional word. A repeated name keeps its values in order of appearance,
            // which is why lookups can take the first.
            m_mapOptions.emplace(name, args[i + 1]);
            ++i;
        } else {
            // A name at the end, or followed by another option, has no value. HasOption looks only
            // at the options with values and does not report it.
            m_setSwitches.insert(name);
        }
    }
}

std::wistringstream CommandLineOptions::GetOption(const std::wstring& name) const {
    auto it = m_mapOptions.lower_bound(StripDashes(name));  // the first value of the name
    // When the name is absent, lower_bound stops at the next larger name, so the key must be
    // compared as well.
    if (it == m_mapOptions.end() || it->first != StripDashes(name)) {
        std::wistringstream none;
        none.setstate(std::ios::failbit);
        return none;
    }
    return std::wistringstream(it->second);
}

bool CommandLineOptions::HasOption(const std::wstring& name) const {
    return m_mapOptions.count(StripDashes(name)) != 0;
}

std::wstring CommandLineOptions::GetOptionText(const std::wstring& name) const {
    auto it = m_mapOptions.lower_bound(StripDashes(name));
    return it == m_mapOptions.end() || it->first != StripDashes(name) ? std::wstring() : it->second;
}

namespace {

std::vector<std::wstring>& ProcessArgs() {
    static std::vector<std::wstring> args;
    return args;
}

// The record for the parsed action; false when there is nothing to send. A path too long for the
// record's 260 units is not sent at all (a cut path would name another folder): `refusal` then says
// why.
bool BuildRecord(const CommandLineAction& action, CopyDataPayload* record, std::string* refusal) {
    *record = CopyDataPayload{};
    // Stays in place only when the function returns false; both actions put their own code over
    // it.
    record->code = -1;
    if (action.m_nAction == RecoveryAction::recycleBin) {
        record->code = kCopyDataScanRecycleBin;
        return true;
    }
    if (action.m_nAction != RecoveryAction::folder) return false;
    const std::u16string path = WideToUtf16(action.m_strFilePath);
    // Measured after conversion because a character outside the basic plane takes two UTF-16
    // units. A path of 259 units goes through, one of 260 is refused.
    if (path.size() > 259) {
        *refusal = "hand-over refused: path too long (" + std::to_string(path.size()) +
                   " UTF-16 units, at most 259): " + WideToUtf8(action.m_strFilePath);
        ShellTrace(*refusal);
        return false;
    }
    record->code = kCopyDataScanFolder;
    SetCopyDataText(record, path);
    return true;
}

}  // namespace

void SetProcessArguments(std::vector<std::wstring> args) {
    ProcessArgs() = std::move(args);
}

const std::vector<std::wstring>& GetProcessArguments() {
    return ProcessArgs();
}

void CommandLineAction::Parse() {
    Parse(ProcessArgs());
}

void CommandLineAction::Parse(const std::vector<std::wstring>& args) {
    m_options.Parse(args);
    if (!m_options.HasOption(L"action")) return;
    const std::wstring action = m_options.GetOptionText(L"action");
    if (action == L"recovery_recylebin") {
        m_nAction = RecoveryAction::recycleBin;
    } else if (action == L"recovery_dir") {
        m_nAction = RecoveryAction::folder;
        if (m_options.HasOption(L"filepath")) m_strFilePath = m_options.GetOptionText(L"filepath");
    }
}

void CommandLineAction::SendTo(win::HWND window) {
    Parse();
    CopyDataPayload record;
    std::string refusal;
    if (!BuildRecord(*this, &record, &refusal) || !window) return;
    SendCopyData536(record, window);
}

CommandLineAction::HandOver CommandLineAction::SendToInstance(const std::wstring& windowClass) {
    Parse();
    CopyDataPayload record;
    std::string refusal;
    if (!BuildRecord(*this, &record, &refusal)) {
        // Only the length test fills `refusal`, so an empty one means there was no action to hand
        // over.
        if (refusal.empty()) return HandOver::none;
        std::fprintf(stderr, "Corvane: %s\n", refusal.c_str());
        return HandOver::refused;
    }
    return SendCopyData536ToInstance(windowClass, record) ? HandOver::sent : HandOver::none;
}

// One object for the whole process, made on first use, so an action parsed in one place can be
// read in another.
CommandLineAction& GetCommandLineAction() {
    static CommandLineAction action;
    return action;
}
