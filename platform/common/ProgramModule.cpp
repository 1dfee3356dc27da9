#include "common/ProgramModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

namespace {

std::mutex g_lock;

// Set before main by the tests that set one: a function's static, made on first use.
std::string& FolderSet() {
    static std::string folder;
    return folder;
}

std::string ModuleFolder() {
    std::lock_guard lock(g_lock);
    return FolderSet().empty() ? ProgramFolder() : FolderSet();
}

}  // namespace

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

void SetProgramModuleFolder(const std::string& folder) {
    std::lock_guard lock(g_lock);
    FolderSet() = folder;
}

void* ProgramModuleSymbol(const char* file, const char* symbol) {
    const std::string path = ModuleFolder() + "/" + file;
    // dlopen of a loaded library returns it again: no second copy, whichever thread asks first.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* found = module ? dlsym(module, symbol) : nullptr;
    if (!found) std::fprintf(stderr, "Corvane: cannot load %s: %s\n", path.c_str(), dlerror());
    return found;
}
