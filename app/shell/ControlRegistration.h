// The program's registrations with the toolkit's factory table: its own controls, the web-view control
// and the toolkit's two animated-image classes, in a fixed order (the web-view engine is loaded between
// the eighth and the ninth). A tag already registered keeps its first factory.
#pragma once

#include <functional>
#include <vector>

#include "soui/SApplication.h"

namespace SOUI {

// The factory of one class: its tag, kind and base tag, and a new object made by its constructor
// without arguments.
template <class T>
SApplication::ObjectFactory TplSObjectFactory(const wchar_t* baseTag) {
    return SApplication::ObjectFactory{T::GetClassName(), SApplication::ObjectFactory::kWindow, baseTag,
                                       [] { return static_cast<SWindow*>(new T); }, nullptr};
}

struct ControlRegistration {
    int number;  // 1 to 25
    const wchar_t* tag;
    SApplication::ObjectFactory::Kind kind;
    const wchar_t* baseTag;
    std::function<SApplication::ObjectFactory()> factory;
};

// The rows whose classes the program has, in registration order.
const std::vector<ControlRegistration>& ControlRegistrationTable();
// Registers the rows numbered first to last.
void RegisterProgramClasses(SApplication& app, int first, int last);

}  // namespace SOUI
