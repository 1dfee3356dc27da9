#pragma once
// Loading plug-in libraries and handing them the host's information and events. Everything here runs
// on the event runner's worker.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IPlugObj.h"
#include "PlugInfo.h"

class BLLEventRunner;

// One loaded plug-in library; frees it when the last reference goes.
class PlugLoader {
public:
    explicit PlugLoader(std::wstring libraryPath);
    ~PlugLoader();
    PlugLoader(const PlugLoader&) = delete;
    PlugLoader& operator=(const PlugLoader&) = delete;

    std::shared_ptr<PlugObjCreator> GetCreator();
    bool IsLoaded() const { return m_module != nullptr; }

private:
    std::shared_ptr<PlugObjCreator> m_creator;
    void* m_module = nullptr;
};

struct PendingEnvEvent {
    uint32_t event = 0;
    std::wstring value;
};

inline constexpr size_t kMaxPendingEnvEvents = 500;
// The library inside an unpacked package folder.
inline constexpr wchar_t kPackageLibraryName[] = L"plugmain.so";

// A plain library rather than an archive package: the name's extension is "so", or the address's
// extension begins with "so" (an address may carry a query after it).
bool IsPlainLibrary(const PlugInfo& info);

void RunLoadPlugins(BLLEventRunner& runner, const std::vector<PlugInfo>& plugList);
void DeliverWorkingEnv(BLLEventRunner& runner, uint32_t event, const std::wstring& value);
void DeliverUserInfo(BLLEventRunner& runner, std::wstring userInfo);
