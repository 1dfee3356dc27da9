/*
 * Brings up the crash catcher in three steps, each with its own error text: open the library, find
 * its export, call that for the interface. Load begins with Reset, so a failed attempt leaves no
 * earlier interface behind.
 */
#include "app/online/CatchHelperLoader.h"

#include <dlfcn.h>

bool CCatchHelperDll::Reset() {
    module_ = nullptr;
    interface_ = nullptr;
    error_.clear();
    return true;
}

bool CCatchHelperDll::Load() {
    Reset();
    // A relative folder would be resolved against the current directory.
    if (programFolder_.empty() || programFolder_[0] != '/') {
        error_ = "无法加载DLL,catchhelper.dll";  // no program folder to load it from
        return false;
    }
    module_ = dlopen((programFolder_ + "/libcatchhelper.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        error_ = "无法加载DLL,catchhelper.dll";
        return false;
    }
    auto entry = reinterpret_cast<GetDumpCatchMgrExportFn>(dlsym(module_, kDumpCatchExportName));
    if (!entry) {
        error_ = std::string("无法获取导出函数,") + kDumpCatchExportName;
        return false;
    }
    interface_ = entry();
    if (!interface_) {
        error_ = std::string("函数返回空,") + kDumpCatchExportName;
        return false;
    }
    return true;
}
