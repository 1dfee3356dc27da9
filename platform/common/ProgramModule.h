// The program's own libraries that load only when a feature first needs them (the player, the PDF
// library): each lies in the program folder, the running executable's, and is opened by its absolute
// path there, never searched for. Test executables, which lie elsewhere, name the folder of the build's
// modules before the first load.
#pragma once

#include <string>

// The folder of the running executable, where the program's own libraries and helper programs lie;
// empty when it cannot be found.
std::string ProgramFolder();

void SetProgramModuleFolder(const std::string& folder);

// The exported `symbol` of `file` in that folder, the library loaded on the first call for it and kept
// for the process's life; null when the library or the symbol cannot be loaded (the reason goes to the
// standard error).
void* ProgramModuleSymbol(const char* file, const char* symbol);

// The table of functions that `symbol`, a module's one exported function, returns: got on the first call
// for the table's type and kept; null when the module or the function cannot be loaded. Any thread.
template <typename Table>
const Table* ProgramModuleTable(const char* file, const char* symbol) {
    static const Table* const table = [&] {
        auto get = reinterpret_cast<const Table* (*)()>(ProgramModuleSymbol(file, symbol));
        return get ? get() : nullptr;
    }();
    return table;
}
