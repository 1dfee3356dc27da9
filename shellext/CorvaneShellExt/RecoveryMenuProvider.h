// The GNOME Files menu provider: the recovery item on a selection whose first item is a local folder
// or lies in the Trash, and on the background of the Trash. Choosing it starts the program detached.
//
// A start that fails emits "launch-failed" (title, message) -> handled; unless a handler returns
// TRUE, the class's own handler shows the message in a GTK message dialog.
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define CORVANE_TYPE_RECOVERY_MENU_PROVIDER (corvane_recovery_menu_provider_get_type())
GType corvane_recovery_menu_provider_get_type(void);

// Registers the provider's type with the module that Files loaded.
void corvane_recovery_menu_provider_register(GTypeModule* module);

G_END_DECLS
