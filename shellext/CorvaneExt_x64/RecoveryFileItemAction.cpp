/*
 * Adds one recovery action to Dolphin's context menu. When the menu is built, the first selected
 * item is turned into a SelectedItem, and BuildExplorerCommands decides whether there is an entry
 * to offer. The entry is stored in the action's click handler, so the launch later uses what was
 * decided then and does not read the selection again.
 */
#include "RecoveryFileItemAction.h"

#include <KFileItem>
#include <KFileItemListProperties>
#include <KPluginFactory>
#include <QAction>
#include <QFile>
#include <QIcon>

#include "FixedProgram.h"
#include "RecoveryCommands.h"
#include "RecoveryLauncher.h"

using namespace shellext;

// The macro declares a factory class with Q_OBJECT in this source file, which is why the .moc file
// is included at the end.
K_PLUGIN_CLASS_WITH_JSON(RecoveryFileItemAction, "CorvaneExt_x64.json")

namespace {

// A trashed item keeps an empty path, and any other non-local URL keeps the default place, for
// which no command is built.
SelectedItem Describe(const KFileItem& file) {
    SelectedItem item;
    const QUrl url = file.url();
    if (url.scheme() == QLatin1String("trash")) {
        item.place = ItemPlace::trash;
    } else if (url.isLocalFile()) {
        item.place = ItemPlace::local;
        item.isDirectory = file.isDir();
        item.path = QFile::encodeName(url.toLocalFile()).toStdString();
    }
    return item;
}

}  // namespace

RecoveryFileItemAction::RecoveryFileItemAction(QObject* parent, const QVariantList&)
    : KAbstractFileItemActionPlugin(parent) {}

QList<QAction*> RecoveryFileItemAction::actions(const KFileItemListProperties& fileItemInfos, QWidget*) {
    // Only the first selected item is looked at: a menu over any number of files costs what one does.
    const KFileItemList items = fileItemInfos.items();
    if (items.isEmpty()) return {};
    const SelectedItem first = Describe(items.first());
    std::optional<ShellMenuEntry> entry = BuildExplorerCommands(&first);
    if (!entry) return {};
    // The action belongs to the plug-in, which lives as long as the menu's KFileItemActions.
    auto* action = new QAction(QIcon::fromTheme(QString::fromStdString(entry->icon)),
                               QString::fromStdString(entry->title), this);
    action->setObjectName(entry->kind == RecoveryActionKind::recycleBin
                              ? QStringLiteral("corvane_recover_recycle_bin")
                              : QStringLiteral("corvane_recover_folder"));
    // The entry is moved into the handler, so its icon, title and kind must be read before this
    // point.
    connect(action, &QAction::triggered, this, [this, entry = std::move(*entry)] {
        const LaunchResult result =
            LaunchMainProgram(MainProgramPath(kFixedProgram, ModulePath()), entry.kind, entry.paths);
        // A launch that did not start but has no message stays silent.
        if (!result.started && !result.message.empty()) Q_EMIT error(QString::fromStdString(result.message));
    });
    return {action};
}

#include "RecoveryFileItemAction.moc"
