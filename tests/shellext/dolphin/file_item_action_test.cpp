// The Dolphin plug-in, found and run by KIO's own KFileItemActions as Dolphin's context menu does: the
// plug-in is copied into a plug-in folder of the test's (QT_PLUGIN_PATH) with "Corvane" beside it, the
// stand-in program or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <KFileItem>
#include <KFileItemActions>
#include <KFileItemListProperties>
#include <QAction>
#include <QApplication>
#include <QMenu>

#include "shellext/support/StandInRecord.h"

namespace {

// Set by main before the tests run; it points to a local of main, which lives until they have
// finished.
TempFolder* pluginRoot = nullptr;

std::string PluginFolder() {
    // KIO looks for file item action plug-ins in this subfolder of each plug-in path.
    return pluginRoot->Path() + "/kf5/kfileitemaction";
}
std::string Program() {
    return PluginFolder() + "/Corvane";
}

void PlaceProgram(const std::string& target) {
    // Creating a link fails if the name is taken, so the old one goes first. Removing a link
    // leaves its target alone, and removing a missing name is no error.
    std::filesystem::remove(Program());
    if (!target.empty()) std::filesystem::create_symlink(target, Program());
}

KFileItem Folder(const std::string& path) {
    // Type and mode are given outright, so the item is a folder even though most paths used here
    // are never created on disk.
    return KFileItem(QUrl::fromLocalFile(QString::fromStdString(path)), QStringLiteral("inode/directory"),
                     S_IFDIR);
}
KFileItem Item(const QString& url, const QString& mimeType, mode_t mode) {
    return KFileItem(QUrl(url), mimeType, mode);
}

class DolphinPluginTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home_.Path().c_str(), 1);  // no one's kservicemenurc turns it off
        // The started program inherits this variable; Trigger waits for the record at the same
        // path.
        setenv("CORVANE_STANDIN_RECORD", Record().c_str(), 1);
        // Put back for each test, since another may have left a broken program or none.
        PlaceProgram(CORVANE_STANDIN);
    }
    std::string Record() const { return work_.Path() + "/record"; }

    // The plug-in's actions in the menu KFileItemActions builds for `items`.
    struct Menu {
        KFileItemActions actions;
        QMenu menu;
        std::vector<QAction*> ours;
        std::vector<QString> errors;
    };
    std::unique_ptr<Menu> MenuFor(const KFileItemList& items) {
        // Kept on the heap because the error handler below holds the menu's address, and its Qt
        // members can't be moved.
        auto m = std::make_unique<Menu>();
        QObject::connect(&m->actions, &KFileItemActions::error,
                         [menu = m.get()](const QString& message) { menu->errors.push_back(message); });
        m->actions.setItemListProperties(KFileItemListProperties(items));
        // Asking for plug-ins only leaves service menus out of the result.
        m->actions.addActionsTo(&m->menu, KFileItemActions::MenuActionSource::Plugins);
        for (QAction* action : m->menu.actions())
            if (action->objectName().startsWith(QLatin1String("corvane_"))) m->ours.push_back(action);
        return m;
    }
    std::optional<standin::Record> Trigger(QAction* action) {
        // A record left by an earlier case would otherwise end the wait at once with old
        // arguments.
        std::filesystem::remove(Record());
        action->trigger();
        return standin::WaitForRecord(Record());
    }

    TempFolder home_, work_;
};

}  // namespace

TEST_F(DolphinPluginTest, EachSelectionGetsItsActionAndItsActionStartsIt) {
    const std::string photos = work_.Path() + "/My Photos";
    // A shell would read the quotes and ampersands in this name as syntax. Comparing the recorded
    // arguments shows that the path arrives as one unchanged argument.
    const std::string hostile = work_.Path() + "/x\" & touch x & \"\\";
    const KFileItem jpeg(QUrl::fromLocalFile(QString::fromStdString(photos + "/a.jpg")),
                         QStringLiteral("image/jpeg"), S_IFREG);
    // The first item decides: a folder followed by a file gets the action for that folder, a file
    // followed by a folder gets none. Anything in the Trash gets the recycle bin action, which
    // passes the word \"empty\" instead of a path.
    struct Case {
        const char* name;
        KFileItemList items;
        QString action;  // empty: none
        std::vector<std::string> arguments;
    } cases[] = {
        {"folder",
         {Folder(photos)},
         "corvane_recover_folder",
         {"-action", "recovery_dir", "-filepath", photos}},
        {"file", {jpeg}, "", {}},
        {"two folders",
         {Folder(photos), Folder(work_.Path())},
         "corvane_recover_folder",
         {"-action", "recovery_dir", "-filepath", photos}},
        {"the Trash",
         {Item("trash:/", "inode/directory", S_IFDIR)},
         "corvane_recover_recycle_bin",
         {"-action", "recovery_recylebin", "-filepath", "empty"}},
        {"a file in the Trash",
         {Item("trash:/0-a.jpg", "image/jpeg", S_IFREG)},
         "corvane_recover_recycle_bin",
         {"-action", "recovery_recylebin", "-filepath", "empty"}},
        {"a folder, then a file",
         {Folder(photos), jpeg},
         "corvane_recover_folder",
         {"-action", "recovery_dir", "-filepath", photos}},
        {"a file, then a folder", {jpeg, Folder(photos)}, "", {}},
        {"remote folder", {Item("sftp://host/home/a", "inode/directory", S_IFDIR)}, "", {}},
        {"hostile name",
         {Folder(hostile)},
         "corvane_recover_folder",
         {"-action", "recovery_dir", "-filepath", hostile}},
    };
    for (const auto& c : cases) {
        auto menu = MenuFor(c.items);
        // Must stop the test on a mismatch, because ours[0] is read below.
        ASSERT_EQ(menu->ours.size(), c.action.isEmpty() ? 0u : 1u) << c.name;
        if (c.action.isEmpty()) continue;
        QAction* action = menu->ours[0];
        EXPECT_EQ(action->objectName(), c.action) << c.name;
        EXPECT_EQ(action->text(), QStringLiteral("Recover any deleted data with Delvora")) << c.name;
        EXPECT_EQ(action->icon().name(), QStringLiteral("corvane")) << c.name;
        // An icon can have a name without an image; the pixmap shows that the name was found in
        // the theme main sets up.
        EXPECT_FALSE(action->icon().pixmap(16).isNull()) << c.name;
        const auto record = Trigger(action);
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->arguments, c.arguments) << c.name;
        EXPECT_TRUE(menu->errors.empty()) << c.name;
    }
    // Would exist if the \"touch x\" in the hostile name had been run in the home folder.
    EXPECT_FALSE(std::filesystem::exists(home_.Path() + "/x"));
}

TEST_F(DolphinPluginTest, AnActionStartsTheSelectionItWasOfferedFor) {
    auto first = MenuFor({Folder(work_.Path() + "/first")});
    // Built before the first action is triggered: if the plug-in kept one selection for all its
    // actions, the first would now start \"second\".
    auto second = MenuFor({Folder(work_.Path() + "/second")});
    ASSERT_EQ(first->ours.size(), 1u);
    ASSERT_EQ(second->ours.size(), 1u);
    const auto record = Trigger(first->ours[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments.back(), work_.Path() + "/first");
}

TEST_F(DolphinPluginTest, AFailedStartIsReportedThroughTheErrorSignal) {
    auto menu = MenuFor({Folder(work_.Path())});
    ASSERT_EQ(menu->ours.size(), 1u);
    // The program is taken away only after the menu was built, so the failure happens when the
    // action is triggered.
    PlaceProgram("");
    menu->ours[0]->trigger();
    const std::string broken = work_.Path() + "/broken";
    // A file written this way has no execute permission, so the system refuses to start it. The
    // temporary stream closes at the end of the statement.
    std::ofstream(broken) << "not a program";
    PlaceProgram(broken);
    menu->ours[0]->trigger();
    const QString installer =
        QStringLiteral("Installer integrity check has failed;please redownload and reinstall the sotware!");
    // A missing program gives the fixed text alone; one that may not be executed adds its path and
    // the system's reason. Comparing the whole list also rules out further messages.
    EXPECT_EQ(menu->errors,
              (std::vector<QString>{
                  installer, installer + "\n" + QString::fromStdString(Program()) + ": Permission denied"}));
    EXPECT_FALSE(std::filesystem::exists(Record()));
}

TEST_F(DolphinPluginTest, AHundredThousandSelectedItemsStartTheFirst) {
    KFileItemList items{Folder(work_.Path() + "/first")};
    items.reserve(100000);
    const KFileItem other = Folder(work_.Path() + "/other");
    // Starts at 1 because the first folder is already in the list, giving 100000 items. The copies
    // share their data, so the list stays cheap to build.
    for (int i = 1; i < 100000; ++i) items.push_back(other);
    auto menu = MenuFor(items);
    ASSERT_EQ(menu->ours.size(), 1u);
    const auto record = Trigger(menu->ours[0]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments.back(), work_.Path() + "/first");
}

// Qt 5's offscreen platform does not free its screen when the application ends.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its C name and ignores leaks whose stack passes through
    // the named library.
    return "leak:libqoffscreen.so\n";
}

int main(int argc, char** argv) {
    // Plug-in folders are read when the application starts: the test's must be in place by then.
    TempFolder root;
    pluginRoot = &root;
    // The copy below fails if its target folder doesn't exist.
    std::filesystem::create_directories(PluginFolder());
    std::filesystem::copy_file(CORVANE_PLUGIN, PluginFolder() + "/CorvaneExt_x64.so");
    setenv("QT_PLUGIN_PATH", root.Path().c_str(), 1);
    // The final 0 keeps a platform already chosen in the environment; the plug-in path above is
    // overwritten in any case.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Only the test's plug-in: not one an installation put into Qt's own plug-in folder.
    QCoreApplication::setLibraryPaths({QString::fromStdString(root.Path())});
    // The program's icon as an icon theme holds it, so that the action's icon is found by its name.
    const std::string icons = root.Path() + "/icons/hicolor";
    std::filesystem::create_directories(icons + "/scalable/apps");
    // The sizes 8 to 512 cover the 16 pixels the test asks for, so the lookup accepts this
    // folder's image.
    std::ofstream(icons + "/index.theme")
        << "[Icon Theme]\nName=hicolor\nDirectories=scalable/apps\n\n"
           "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n";
    std::filesystem::copy_file(CORVANE_ICON, icons + "/scalable/apps/corvane.svg");
    QIcon::setThemeSearchPaths({QString::fromStdString(root.Path() + "/icons")});
    QIcon::setThemeName(QStringLiteral("hicolor"));
    // Qt has already taken its own options out of the arguments; GoogleTest now takes out its own.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
