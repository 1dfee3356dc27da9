// Loader of the advert component libadv.so, by its absolute path in the program folder. A missing
// library or entry leaves the loader without a manager: the program runs on without adverts.
#pragma once

#include <string>

#include "app/online/adv/AdvertiseMgr.h"

class CBLLAdvertiseMgrLoader {
public:
    CBLLAdvertiseMgrLoader() = default;
    // Releases the manager and unloads the component.
    virtual ~CBLLAdvertiseMgrLoader();
    CBLLAdvertiseMgrLoader(const CBLLAdvertiseMgrLoader&) = delete;
    CBLLAdvertiseMgrLoader& operator=(const CBLLAdvertiseMgrLoader&) = delete;

    // Loads the component from the folder and resolves its four entries; false when the library or
    // any entry is missing (nothing stays loaded then).
    bool Load(const std::string& programFolder);
    // The component's manager; null when it is not loaded.
    IBLLAdvertiseMgr* GetManager() const;

private:
    void* module_ = nullptr;
    GetAdvertiseMgrFn get_ = nullptr;
    ReleaseAdvertiseMgrFn release_ = nullptr;
};
