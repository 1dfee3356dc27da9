#pragma once
// What a plug-in library offers the host: the export GetPlugObjCreate fills a PlugObjCreator with a
// function that returns the plug-in's one object. The host calls the operations in this slot order.

#include <cstdint>

class IPlugObj {
public:
    virtual void Init() = 0;
    virtual void SetPlugInfo(const wchar_t* infoJson) = 0;
    virtual void SetLoadInfo(const wchar_t* loadInfo) = 0;
    virtual void SetUserInfo(const wchar_t* userInfo) = 0;
    virtual void Start() = 0;
    virtual void OnWorkingEnv(uint32_t event, const wchar_t* value, bool replayed) = 0;
    virtual void Stop() = 0;
    virtual void SetMainWindow(int64_t mainWindow) = 0;

protected:
    ~IPlugObj() = default;
};

struct PlugObjCreator {
    IPlugObj* (*GetObj)() = nullptr;
};

using GetPlugObjCreateFn = void (*)(PlugObjCreator* creator);
inline constexpr char kGetPlugObjCreateName[] = "GetPlugObjCreate";
