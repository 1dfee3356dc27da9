// Loader of the crash catcher libcatchhelper.so, by its absolute path in the program folder. The
// catcher stays loaded for the rest of the process: its handlers must outlive everything else.
#pragma once

#include <string>

#include "app/online/catchhelper/DumpCatch.h"

class CCatchHelperDll {
public:
    explicit CCatchHelperDll(std::string programFolder) : programFolder_(std::move(programFolder)) {}

    // Forgets an earlier load (the library itself stays loaded); true.
    bool Reset();
    // Loads the catcher and takes its interface; false with GetLoadError telling why.
    bool Load();
    IBLLDumpCatchMgrExport* GetInterface() const { return interface_; }
    const std::string& GetLoadError() const { return error_; }

private:
    std::string programFolder_;
    void* module_ = nullptr;
    IBLLDumpCatchMgrExport* interface_ = nullptr;
    std::string error_;
};
