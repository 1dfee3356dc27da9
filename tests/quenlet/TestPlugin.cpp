// A plug-in for the host's tests: it appends one line per call it receives to the file named by the
// environment variable QUENLET_TEST_PLUG_LOG.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "IPlugObj.h"

namespace {

void Log(const std::string& line) {
    const char* path = std::getenv("QUENLET_TEST_PLUG_LOG");
    // Without the variable the plug-in works the same but leaves no log.
    if (path == nullptr) return;
    // Opened for appending and closed for each line, so the line has reached the file when the
    // call returns and the host can read it while the plug-in stays loaded.
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    // Null gives an empty string, and each character beyond ASCII becomes one '?'.
    for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

class TestPlugObj final : public IPlugObj {
public:
    void Init() override { Log("Init"); }
    void SetPlugInfo(const wchar_t* info) override { Log("SetPlugInfo " + Narrow(info)); }
    void SetLoadInfo(const wchar_t* info) override { Log("SetLoadInfo " + Narrow(info)); }
    void SetUserInfo(const wchar_t* info) override { Log("SetUserInfo " + Narrow(info)); }
    void Start() override { Log("Start"); }
    void OnWorkingEnv(uint32_t event, const wchar_t* value, bool replayed) override {
        Log("OnWorkingEnv " + std::to_string(event) + " " + Narrow(value) +
            (replayed ? " replayed" : " live"));
    }
    void Stop() override { Log("Stop"); }
    void SetMainWindow(int64_t window) override { Log("SetMainWindow " + std::to_string(window)); }
};

IPlugObj* GetObj() {
    // Every call returns this same object; it lives in the library and must not be deleted by the
    // host.
    static TestPlugObj object;
    return &object;
}

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up as written.
extern "C" __attribute__((visibility("default"))) void GetPlugObjCreate(PlugObjCreator* creator) {
    creator->GetObj = &GetObj;
}
