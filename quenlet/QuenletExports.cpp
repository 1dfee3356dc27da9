// The library's two exports and its unload hook.

#include <exception>

#include "BLLQuenletExport.h"
#include "HostLog.h"

namespace {
BLLQuenletExport* g_export = nullptr;

// Runs when the library is unloaded: the host's logger leaves the logging library's registry.
__attribute__((destructor)) void OnLibraryUnload() {
    ReleaseHostLogger();
}
}  // namespace

extern "C" __attribute__((visibility("default"))) IOvQuenletExport* GetQuenletExport() {
    try {
        if (g_export == nullptr) g_export = new BLLQuenletExport();
        return g_export;
    } catch (...) {
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) void FreeQuenletExport() {
    BLLQuenletExport* object = g_export;
    g_export = nullptr;
    delete object;
}
