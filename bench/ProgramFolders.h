#pragma once
// For the benchmarks that run the program's main window: data and runtime folders of their own, so that
// no saved scan or running instance of the user's is met, set as the program's before it starts (with
// the offscreen platform unless another is asked for) and removed when the run ends.
#include <QtGlobal>
#include <cstdlib>
#include <filesystem>
#include <string>

class ProgramFolders {
public:
    ProgramFolders()
        : m_data(Make("corvane-bench-data-XXXXXX")), m_runtime(Make("corvane-bench-run-XXXXXX")) {
        if (!Made()) return;
        setenv("XDG_DATA_HOME", m_data.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ~ProgramFolders() {
        for (const std::string& folder : {m_data, m_runtime})
            if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    ProgramFolders(const ProgramFolders&) = delete;
    ProgramFolders& operator=(const ProgramFolders&) = delete;
    bool Made() const { return !m_data.empty() && !m_runtime.empty(); }

private:
    static std::string Make(const char* name) {
        std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
        return mkdtemp(path.data()) ? path : std::string();
    }
    std::string m_data, m_runtime;
};
