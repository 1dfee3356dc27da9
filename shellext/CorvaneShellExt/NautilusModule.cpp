// The entry points GNOME Files looks for in every module of its extension folder. (Its header
// declares them without C linkage, so it is not included here.)
#include <glib-object.h>

#include "RecoveryMenuProvider.h"

#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
GType providerTypes[1];
}

CORVANE_EXPORT void nautilus_module_initialize(GTypeModule* module) {
    corvane_recovery_menu_provider_register(module);
    providerTypes[0] = CORVANE_TYPE_RECOVERY_MENU_PROVIDER;
}

CORVANE_EXPORT void nautilus_module_shutdown(void) {}

CORVANE_EXPORT void nautilus_module_list_types(const GType** types, int* num_types) {
    *types = providerTypes;
    *num_types = 1;
}
