/*
 * Holds the maker in a function-local static, built on first use, and calls it for each request.
 */
#include "app/ui/controls/ProgramToolTip.h"

namespace SOUI {

namespace {

ProgramToolTipMaker& Maker() {
    static ProgramToolTipMaker maker;
    return maker;
}

}  // namespace

void SetProgramToolTipMaker(ProgramToolTipMaker make) {
    Maker() = std::move(make);
}

IProgramToolTip* MakeProgramToolTip() {
    return Maker() ? Maker()() : nullptr;
}

}  // namespace SOUI
