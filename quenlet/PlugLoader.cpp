/*
 * Turns the plug-in list into loaded libraries and passes the host's settings and events to them.
 * RunLoadPlugins checks each listed package, unpacks it where needed, opens its library through a
 * PlugLoader and leaves the usable loaders in the runner. The Deliver functions then walk those
 * loaders. Environment events that arrive before the first load wait in the runner, and
 * RunLoadPlugins replays them.
 */
#include "PlugLoader.h"

#include <dlfcn.h>

#include "BLLEventRunner.h"
#include "BLLPlugDownLoadMgr.h"
#include "HostFolder.h"
#include "PackageHelpers.h"
#include "WorkingEnvBlock.h"
#include "common/PathJoin.h"

// RTLD_NOW resolves undefined symbols at once, so a library that lacks one fails here and not in a
// later call. Failure does not throw: m_module stays null and GetCreator looks nothing up.
PlugLoader::PlugLoader(std::wstring libraryPath) {
    // A path with a "/" makes the loader open exactly this file, with no search and no added suffix.
    m_module = dlopen(ToUtf8(libraryPath).c_str(), RTLD_NOW | RTLD_LOCAL);
}

PlugLoader::~PlugLoader() {
    if (m_module != nullptr) dlclose(m_module);
    m_creator.reset();
}

// The creator is built once and kept, even when the library or its export is missing, so callers
// test GetObj and not the returned pointer.
std::shared_ptr<PlugObjCreator> PlugLoader::GetCreator() {
    if (m_creator) return m_creator;
    m_creator = std::make_shared<PlugObjCreator>();
    if (m_module != nullptr) {
        if (auto create = reinterpret_cast<GetPlugObjCreateFn>(dlsym(m_module, kGetPlugObjCreateName))) {
            create(m_creator.get());
        }
    }
    return m_creator;
}

bool IsPlainLibrary(const PlugInfo& info) {
    if (GetExtension(info.name) == L"so") return true;
    const std::wstring urlExtension = GetExtension(info.url);
    if (urlExtension.rfind(L"so", 0) != 0) return false;
    // Size 2 is tested first so that index 2 exists. "so?v=2" passes by its "?", "sock" fails by
    // its "c".
    return urlExtension.size() == 2 ||
           std::wstring_view(L"?#&").find(urlExtension[2]) != std::wstring_view::npos;
}

void RunLoadPlugins(BLLEventRunner& runner, const std::vector<PlugInfo>& plugList) {
    WorkingEnvBlock& env = GetWorkingEnvBlock();
    const std::wstring folder = env.m_strSaveDir.Get();
    std::list<std::shared_ptr<PlugLoader>> loaded;
    for (const PlugInfo& info : plugList) {
        if (!IsPlugFolderFileName(info.name)) continue;
        // Only a package that matches the list's size and MD5 is loaded or unpacked.
        if (!IsVerifiedPackage(JoinPath(folder, info.name), info)) continue;
        std::wstring path;
        if (IsPlainLibrary(info)) {
            path = JoinPath(folder, info.name);
        } else {
            const std::wstring archive = JoinPath(folder, info.name);
            const std::wstring packageFolder = archive + kPackageFolderSuffix;
            if (!IsDirectoryNoFollow(packageFolder)) {
                ManifestAdd(folder, info.name + kPackageFolderSuffix);
                if (!ExtractAll(archive, packageFolder)) {
                    // A half-unpacked folder would be taken as unpacked at the next load.
                    DeleteDirectory(packageFolder);
                    continue;
                }
            }
            path = JoinPath(packageFolder, kPackageLibraryName);
        }
        auto loader = std::make_shared<PlugLoader>(path);
        const auto creator = loader->GetCreator();
        if (creator->GetObj == nullptr) continue;
        creator->GetObj()->Init();
        creator->GetObj()->SetPlugInfo(info.infoJson.c_str());
        // Get returns a copy, so this text lives only until the call ends.
        creator->GetObj()->SetLoadInfo(env.m_strDoLoadInfo.Get().c_str());
        creator->GetObj()->SetMainWindow(env.m_hMainWnd.Get());
        loaded.push_back(std::move(loader));
    }
    // After the swap, loaded holds the loaders of an earlier run; clearing it drops them only once
    // the new ones are in place.
    runner.loaders.swap(loaded);
    loaded.clear();
    if (!runner.pendingEnvEvents.empty()) {
        for (const auto& loader : runner.loaders) {
            const auto creator = loader->GetCreator();
            if (creator->GetObj == nullptr) continue;
            // User info and Start come before the waiting events, which are replayed in arrival
            // order with true as last argument; live delivery passes false.
            creator->GetObj()->SetUserInfo(env.m_strUserInfo.Get().c_str());
            creator->GetObj()->Start();
            for (const PendingEnvEvent& pending : runner.pendingEnvEvents) {
                creator->GetObj()->OnWorkingEnv(pending.event, pending.value.c_str(), true);
            }
        }
        runner.pendingEnvEvents.clear();
    }
    runner.loadDone = true;
}

void DeliverWorkingEnv(BLLEventRunner& runner, uint32_t event, const std::wstring& value) {
    if (runner.loaders.empty()) {
        // The first 500 events are kept and later ones dropped. After a load that left no loaders,
        // nothing is queued.
        if (!runner.loadDone && runner.pendingEnvEvents.size() < kMaxPendingEnvEvents) {
            runner.pendingEnvEvents.push_back(PendingEnvEvent{event, value});
        }
        return;
    }
    for (const auto& loader : runner.loaders) {
        const auto creator = loader->GetCreator();
        if (creator->GetObj != nullptr) creator->GetObj()->OnWorkingEnv(event, value.c_str(), false);
    }
}

void DeliverUserInfo(BLLEventRunner& runner, std::wstring userInfo) {
    for (const auto& loader : runner.loaders) {
        const auto creator = loader->GetCreator();
        if (creator->GetObj != nullptr) creator->GetObj()->SetUserInfo(userInfo.c_str());
    }
}
