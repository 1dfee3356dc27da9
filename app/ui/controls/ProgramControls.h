// The program's own controls, by their layout tags: one table, which the render tool, the tests and the
// benchmarks register whole, and which the program's start-up registers in its own order among the
// classes it adds (app/shell/ControlRegistration).
#pragma once

#include <functional>
#include <vector>

#include "soui/SApplication.h"

namespace SOUI {

// The factory of one window class: its tag, kind and base tag, and a new object made by its constructor
// without arguments.
template <class T>
SApplication::ObjectFactory TplSObjectFactory(const wchar_t* baseTag) {
    return SApplication::ObjectFactory{T::GetClassName(), SApplication::ObjectFactory::kWindow, baseTag,
                                       [] { return static_cast<SWindow*>(new T); }, nullptr};
}

// One class the program registers: its place in the program's order of registrations (1 to 25), its
// tag, kind and base tag, and its factory.
struct ControlRegistration {
    int number;
    const wchar_t* tag;
    SApplication::ObjectFactory::Kind kind;
    const wchar_t* baseTag;
    std::function<SApplication::ObjectFactory()> factory;
};

// The row of window class T.
template <class T>
ControlRegistration ControlRow(int number, const wchar_t* baseTag) {
    return ControlRegistration{number, T::GetClassName(), SApplication::ObjectFactory::kWindow, baseTag,
                               [baseTag] { return TplSObjectFactory<T>(baseTag); }};
}

// The program's own controls, in the program's order of registration.
const std::vector<ControlRegistration>& ProgramControlTable();
// Registers every control of the table. A tag already registered keeps its first factory.
void RegisterProgramControls(SApplication& app);

}  // namespace SOUI
