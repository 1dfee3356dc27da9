/*
 * Implements the GNOME Files menu provider as a dynamically registered GObject type. Files asks
 * for items through the interface functions; ItemsFor describes the first file, lets
 * BuildExplorerCommands choose an entry and ties a PendingLaunch to the new menu item. Activating
 * the item starts the program, and a failure with a message is emitted as a signal on the
 * provider, whose class handler shows a dialog. The type must be registered with the module before
 * its type id is used.
 */
#include "RecoveryMenuProvider.h"

#include <gtk/gtk.h>
#include <nautilus-extension.h>

#include <string>

#include "FixedProgram.h"
#include "RecoveryCommands.h"
#include "RecoveryLauncher.h"
#include "ShellExtTexts.h"

using namespace shellext;

struct CorvaneRecoveryMenuProvider {
    GObject parent_instance;
};

// The parent class has to stay the first member, as GObject casts between the two. The
// launch_failed slot is the signal's default handler, found by its offset in this struct.
struct CorvaneRecoveryMenuProviderClass {
    GObjectClass parent_class;
    gboolean (*launch_failed)(CorvaneRecoveryMenuProvider* provider, const char* title, const char* message);
};

static void corvane_recovery_menu_provider_menu_init(NautilusMenuProviderInterface* iface);

// The dynamic variant ties the type to a GTypeModule and generates the static register_type
// function called at the end of the file. It also expects the class_finalize function, even though
// that has nothing to release.
G_DEFINE_DYNAMIC_TYPE_EXTENDED(CorvaneRecoveryMenuProvider, corvane_recovery_menu_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER,
                                                             corvane_recovery_menu_provider_menu_init))

namespace {

// Set in class_init, which GObject runs before the first instance exists, so it is valid whenever
// a provider can emit.
guint launchFailedSignal = 0;

// What a menu item launches: fixed when the menu is built, so the item starts exactly the selection it
// was offered for.
struct PendingLaunch {
    ShellMenuEntry entry;
    // An owned reference, which keeps the provider alive for as long as the menu item may still
    // emit on it.
    CorvaneRecoveryMenuProvider* provider;
};

// Runs when the signal closure is destroyed, not after a click, so an item can be activated more
// than once with the same data.
void FreePendingLaunch(gpointer data, GClosure*) {
    auto* launch = static_cast<PendingLaunch*>(data);
    g_object_unref(launch->provider);
    delete launch;
}

SelectedItem Describe(NautilusFileInfo* file) {
    SelectedItem item;
    gchar* scheme = nautilus_file_info_get_uri_scheme(file);
    // The scheme is copied so that the C string can be freed at once; a null scheme becomes an
    // empty string and matches neither place.
    const std::string place = scheme ? scheme : "";
    g_free(scheme);
    if (place == "trash") {
        item.place = ItemPlace::trash;
    } else if (place == "file") {
        item.place = ItemPlace::local;
        item.isDirectory = nautilus_file_info_is_directory(file);
        if (GFile* location = nautilus_file_info_get_location(file)) {
            // A location without a local path gives null here. The item's path then stays empty,
            // and BuildExplorerCommands offers nothing for it.
            if (gchar* path = g_file_get_path(location)) {
                item.path = path;
                g_free(path);
            }
            g_object_unref(location);
        }
    }
    return item;
}

void OnActivate(NautilusMenuItem*, gpointer data) {
    const auto* launch = static_cast<PendingLaunch*>(data);
    const LaunchResult result = LaunchMainProgram(MainProgramPath(kFixedProgram, ModulePath()),
                                                  launch->entry.kind, launch->entry.paths);
    // An empty message means there is nothing to tell, so no signal is emitted.
    if (result.started || result.message.empty()) return;
    gboolean handled = FALSE;
    g_signal_emit(launch->provider, launchFailedSignal, 0, kProductTitle, result.message.c_str(), &handled);
}

GList* ItemsFor(NautilusMenuProvider* provider, NautilusFileInfo* first) {
    const SelectedItem item = Describe(first);
    std::optional<ShellMenuEntry> entry = BuildExplorerCommands(&item);
    if (!entry) return nullptr;
    const char* name = entry->kind == RecoveryActionKind::recycleBin ? "CorvaneShellExt::RecoverRecycleBin"
                                                                     : "CorvaneShellExt::RecoverFolder";
    NautilusMenuItem* menuItem =
        nautilus_menu_item_new(name, entry->title.c_str(), nullptr, entry->icon.c_str());
    // The entry is moved only after its kind, title and icon have been used for the menu item.
    // From here the closure owns the data and frees it through FreePendingLaunch.
    auto* launch = new PendingLaunch{std::move(*entry),
                                     reinterpret_cast<CorvaneRecoveryMenuProvider*>(g_object_ref(provider))};
    g_signal_connect_data(menuItem, "activate", G_CALLBACK(OnActivate), launch, FreePendingLaunch,
                          GConnectFlags(0));
    return g_list_append(nullptr, menuItem);
}

// Only the first selected item is looked at: a menu over any number of files costs what one does.
GList* GetFileItems(NautilusMenuProvider* provider, GList* files) {
    // GLib represents an empty list as a null pointer, so this is the case of no selection.
    if (!files) return nullptr;
    return ItemsFor(provider, NAUTILUS_FILE_INFO(files->data));
}

// The background of the Trash offers the Recycle Bin item; the background of a plain folder offers
// nothing (the folder's own menu has its item).
GList* GetBackgroundItems(NautilusMenuProvider* provider, NautilusFileInfo* folder) {
    gchar* scheme = nautilus_file_info_get_uri_scheme(folder);
    const bool inTrash = scheme && std::string(scheme) == "trash";
    g_free(scheme);
    return inTrash ? ItemsFor(provider, folder) : nullptr;
}

gboolean ShowFailureDialog(CorvaneRecoveryMenuProvider*, const char* title, const char* message) {
    // The message is passed through "%s" because it can contain a file path, and a percent sign in
    // it would otherwise be read as a format directive.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    // Any response destroys the dialog, whether it comes from the OK button or from closing the
    // window.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_window_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

}  // namespace

static void corvane_recovery_menu_provider_menu_init(NautilusMenuProviderInterface* iface) {
    iface->get_file_items = GetFileItems;
    iface->get_background_items = GetBackgroundItems;
}

static void corvane_recovery_menu_provider_init(CorvaneRecoveryMenuProvider*) {}

static void corvane_recovery_menu_provider_class_init(CorvaneRecoveryMenuProviderClass* klass) {
    klass->launch_failed = ShowFailureDialog;
    // With G_SIGNAL_RUN_LAST the class handler runs after handlers connected the normal way, and
    // the accumulator stops the emission at the first TRUE. A connected handler that returns TRUE
    // therefore keeps the dialog from appearing.
    launchFailedSignal = g_signal_new("launch-failed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                                      G_STRUCT_OFFSET(CorvaneRecoveryMenuProviderClass, launch_failed),
                                      g_signal_accumulator_true_handled, nullptr, nullptr, G_TYPE_BOOLEAN, 2,
                                      G_TYPE_STRING, G_TYPE_STRING);
}

static void corvane_recovery_menu_provider_class_finalize(CorvaneRecoveryMenuProviderClass*) {}

// The generated register_type function is static, so this wrapper makes it reachable from the
// module's entry point.
void corvane_recovery_menu_provider_register(GTypeModule* module) {
    corvane_recovery_menu_provider_register_type(module);
}
