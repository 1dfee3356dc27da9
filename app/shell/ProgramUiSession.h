// The program's toolkit, resources and language for a helper program of its own (the crash-report
// program, the updater) that shows boxes: set up on first use, only when a screen is there.
#pragma once

#include <memory>

class ProgramUiSession {
public:
    // `appName`: the toolkit application's name.
    ProgramUiSession(int argc, char** argv, const wchar_t* appName);
    ~ProgramUiSession();
    ProgramUiSession(const ProgramUiSession&) = delete;
    ProgramUiSession& operator=(const ProgramUiSession&) = delete;

    // True when a display is there; sets the toolkit up the first time.
    bool Ready();

private:
    struct State;
    int argc_;
    const wchar_t* appName_;
    char** argv_;
    std::unique_ptr<State> state_;
};
