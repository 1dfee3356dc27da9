/*
 * Loads the advert library, checks its entry points and hands out its manager until destruction.
 * Because module_ is set last, both function pointers are usable whenever it is not null.
 */
#include "app/online/AdvertiseMgrLoader.h"

#include <dlfcn.h>

CBLLAdvertiseMgrLoader::~CBLLAdvertiseMgrLoader() {
    if (!module_) return;
    // The release entry lives in the library, so it has to run before unloading.
    release_();
    dlclose(module_);
}

bool CBLLAdvertiseMgrLoader::Load(const std::string& programFolder) {
    // Once loaded, another call returns true whatever the folder. A relative path is refused, as
    // it would depend on the working directory.
    if (module_ || programFolder.empty() || programFolder[0] != '/') return module_ != nullptr;
    void* module = dlopen((programFolder + "/libadv.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return false;
    get_ = reinterpret_cast<GetAdvertiseMgrFn>(dlsym(module, "getBLLAdvertiseMgrDLL"));
    release_ = reinterpret_cast<ReleaseAdvertiseMgrFn>(dlsym(module, "releaseBLLAdvertiseMgrDLL"));
    // The second pair is never called, but a component without it is not a whole one.
    const bool whole = dlsym(module, "getBLLAdvertiseMgrDLL2") && dlsym(module, "releaseBLLAdvertiseMgrDLL2");
    if (!get_ || !release_ || !whole) {
        dlclose(module);
        get_ = nullptr;
        release_ = nullptr;
        return false;
    }
    module_ = module;
    return true;
}

IBLLAdvertiseMgr* CBLLAdvertiseMgrLoader::GetManager() const {
    return module_ ? get_() : nullptr;
}
