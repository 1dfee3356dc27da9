/*
 * Merges the controls' rows with five more into one table ordered by number, and registers a
 * chosen range of it with the application, so a caller can do other work between two ranges.
 */
#include "ControlRegistration.h"

#include <algorithm>

#include "ShellTrace.h"
#include "app/online/OnlineServices.h"
#include "app/ui/dialogs/CtrlPart.h"
#include "soui/controls/SGifPlayer.h"
#include "text/TextConvert.h"

namespace SOUI {

const std::vector<ControlRegistration>& ControlRegistrationTable() {
    static const std::vector<ControlRegistration> table = [] {
        using Kind = SApplication::ObjectFactory::Kind;
        std::vector<ControlRegistration> rows = ProgramControlTable();
        const ControlRegistration own[] = {
            ControlRow<SCtrlPart>(6, L"captionex"),
            ControlRow<SCaptionEx>(7, L"caption"),
            ControlRow<SWkeWebkit>(9, L"window"),
            ControlRow<SGifPlayer>(12, L"window"),
            ControlRegistration{13, SSkinGif::kClassName, Kind::kSkin, L"skinani",
                                [] {
                                    // Name, kind and tag must match the row's: the trace prints
                                    // the row's tag, but the application gets this factory's.
                                    return SApplication::ObjectFactory{
                                        SSkinGif::kClassName, Kind::kSkin, L"skinani", nullptr,
                                        [] { return std::make_shared<SSkinGif>(); }};
                                }},
        };
        rows.insert(rows.end(), std::begin(own), std::end(own));
        // The appended rows, such as 6 and 9, belong among the earlier ones; on equal numbers the
        // controls' row stays first.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.number < b.number; });
        return rows;
    }();
    return table;
}

void RegisterProgramClasses(SApplication& app, int first, int last) {
    for (const auto& row : ControlRegistrationTable()) {
        // Both bounds are inclusive: 1 to 8 takes 6 and 7 but leaves 9.
        if (row.number < first || row.number > last) continue;
        app.RegisterFactory(row.factory(), false);
        ShellTrace("register " + WideToUtf8(row.tag));
    }
}

}  // namespace SOUI
