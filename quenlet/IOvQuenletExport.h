#pragma once
// The plug-in host's interface as the main program sees it. The main program loads libQuenlet.so,
// resolves GetQuenletExport and FreeQuenletExport, and calls the four operations in this order of
// the table of virtual functions. The object is destroyed only through FreeQuenletExport.

#include <cstdint>

using OvHotEvent = uint32_t;

class IOvQuenletExport {
public:
    virtual void StopPlugServer() = 0;
    // 0 once the start job has run; -1 for a parameter text that is not a JSON object of the
    // expected member types, or when the start could not be done.
    virtual int StartPlugServer(const wchar_t* serverBase, const wchar_t* paramJson, bool flag) = 0;
    virtual void SetUserInfo(const wchar_t* userInfo) = 0;
    virtual void NotifyWorkingEnv(OvHotEvent event, const wchar_t* value) = 0;

protected:
    ~IOvQuenletExport() = default;
};

extern "C" {
IOvQuenletExport* GetQuenletExport();
void FreeQuenletExport();
}
