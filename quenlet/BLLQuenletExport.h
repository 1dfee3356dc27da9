#pragma once
// The one implementation of the host's exported interface: it stores the main program's values in
// the working-environment block and hands the work to the event runner.

#include "BLLEventRunner.h"
#include "IOvQuenletExport.h"

class BLLQuenletExport final : public IOvQuenletExport {
public:
    void StopPlugServer() override;
    int StartPlugServer(const wchar_t* serverBase, const wchar_t* paramJson, bool flag) override;
    void SetUserInfo(const wchar_t* userInfo) override;
    void NotifyWorkingEnv(OvHotEvent event, const wchar_t* value) override;

    BLLEventRunner& Runner() { return m_runner; }

private:
    BLLEventRunner m_runner;
};
