// The GNOME Files module, loaded the way Files loads it (dlopen, nautilus_module_initialize with a
// type module, nautilus_module_list_types) and asked through libnautilus-extension's own calls with
// file objects of the test's. The module sits in a folder of the test's with "Corvane" beside it: the
// stand-in program, a missing or broken one, or the real program.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gio/gio.h>
#include <nautilus-extension.h>

#include "shellext/support/StandInRecord.h"

// Handed to posix_spawn, so the real program sees the variables set with setenv.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// A file as Files describes it to its extensions. Every call the module makes on it is counted.
struct TestFileInfo {
    // Must come first: GObject casts between this struct and its base by address.
    GObject parent;
    gchar* uri;
    gboolean directory;
    // Starts at 0 because GObject clears a new instance's memory.
    int calls;
};
struct TestFileInfoClass {
    GObjectClass parent_class;
};

// Declared ahead because the type macro below names it.
void test_file_info_iface_init(NautilusFileInfoInterface* iface);
G_DEFINE_TYPE_WITH_CODE(TestFileInfo, test_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, test_file_info_iface_init))

TestFileInfo* Info(NautilusFileInfo* file) {
    // Valid because the interface pointer is the address of the instance itself.
    auto* info = reinterpret_cast<TestFileInfo*>(file);
    ++info->calls;
    return info;
}

void test_file_info_iface_init(NautilusFileInfoInterface* iface) {
    // Callers free the strings they get, so each call returns a new copy rather than the stored
    // one. Lambdas without captures convert to the C function pointers the interface holds.
    iface->get_uri = [](NautilusFileInfo* f) { return g_strdup(Info(f)->uri); };
    iface->get_uri_scheme = [](NautilusFileInfo* f) { return g_uri_parse_scheme(Info(f)->uri); };
    iface->is_directory = [](NautilusFileInfo* f) { return Info(f)->directory; };
    iface->get_location = [](NautilusFileInfo* f) { return g_file_new_for_uri(Info(f)->uri); };
}

void test_file_info_init(TestFileInfo*) {}
void test_file_info_class_init(TestFileInfoClass* klass) {
    // Frees what this type added, then calls the parent's finalize, which GObject needs for its
    // own cleanup.
    G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
        g_free(reinterpret_cast<TestFileInfo*>(object)->uri);
        G_OBJECT_CLASS(test_file_info_parent_class)->finalize(object);
    };
}

// Returns the object with one reference, which the caller must drop.
NautilusFileInfo* NewInfo(const std::string& uri, bool directory) {
    auto* info = static_cast<TestFileInfo*>(g_object_new(test_file_info_get_type(), nullptr));
    info->uri = g_strdup(uri.c_str());
    info->directory = directory;
    return NAUTILUS_FILE_INFO(info);
}

std::string FileUri(const std::string& path) {
    // The path must be absolute, or there is no URI to copy. Special characters are escaped, so
    // \"My Photos\" becomes \"My%20Photos\" and the module has to turn it back into a path.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri;
    g_free(uri);
    return text;
}

// The type module Files would hand the module: loading it runs the module's initialisation.
struct TestTypeModule {
    GTypeModule parent;
};
struct TestTypeModuleClass {
    GTypeModuleClass parent_class;
};
G_DEFINE_TYPE(TestTypeModule, test_type_module, G_TYPE_TYPE_MODULE)
void (*moduleInitialize)(GTypeModule*) = nullptr;
void test_type_module_init(TestTypeModule*) {}
void test_type_module_class_init(TestTypeModuleClass* klass) {
    // GObject calls this on the first g_type_module_use, so moduleInitialize must be set by then.
    // Returning FALSE would make that call fail.
    G_TYPE_MODULE_CLASS(klass)->load = [](GTypeModule* module) -> gboolean {
        moduleInitialize(module);
        return TRUE;
    };
    // Nothing to undo: the library stays open for the life of the process.
    G_TYPE_MODULE_CLASS(klass)->unload = [](GTypeModule*) {};
}

// One module per process (its type can be registered once): copied into a folder of its own.
struct LoadedModule {
    TempFolder folder;
    // Built from folder, which must therefore stay declared before it.
    std::string program = folder.Path() + "/Corvane";
    NautilusMenuProvider* provider = nullptr;

    // Each failed step returns early and leaves provider null, which SetUp turns into a test
    // failure. The order matters: the library is opened, its functions are found, its type is
    // registered, and only then is the type listed and created.
    LoadedModule() {
        const std::string copy = folder.Path() + "/CorvaneShellExt.so";
        std::filesystem::copy_file(CORVANE_MODULE, copy);
        // Not closed again, because the registered type keeps pointing to code in the library.
        // RTLD_NOW makes an unresolved function fail here rather than at its first call.
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        moduleInitialize =
            reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
        auto listTypes =
            reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
        // The shutdown function is only looked up, to show that the module exports it.
        if (!moduleInitialize || !listTypes || !dlsym(handle, "nautilus_module_shutdown")) return;
        auto* module = G_TYPE_MODULE(g_object_new(test_type_module_get_type(), nullptr));
        // Runs the load function above and so registers the module's type; the list read next
        // depends on it.
        g_type_module_use(module);
        const GType* types = nullptr;
        int count = 0;
        listTypes(&types, &count);
        // The count is tested first, so types[0] is read only when there is an entry.
        if (count != 1 || !g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER)) return;
        provider = NAUTILUS_MENU_PROVIDER(g_object_new(types[0], nullptr));
    }
    // "Corvane" beside the module becomes `target` (a link), or nothing.
    void PlaceProgram(const std::string& target) const {
        std::filesystem::remove(program);
        if (!target.empty()) std::filesystem::create_symlink(target, program);
    }
};

LoadedModule& Module() {
    // Created on first use and then shared by the tests, which suits a type that can be registered
    // only once.
    static LoadedModule module;
    return module;
}

struct Item {
    std::string name, label, icon;
    // An owned reference, given back by Release. Copying an Item copies the pointer without adding
    // a reference.
    NautilusMenuItem* item = nullptr;
};

// The items of a menu, taking them over.
std::vector<Item> Items(GList* list) {
    std::vector<Item> items;
    for (GList* l = list; l; l = l->next) {
        Item item;
        item.item = NAUTILUS_MENU_ITEM(l->data);
        gchar *name = nullptr, *label = nullptr, *icon = nullptr;
        // Returns copies of the strings, hence the g_free calls below; a property without a value
        // comes back as null and is stored as empty text. The closing nullptr ends the argument
        // list.
        g_object_get(item.item, "name", &name, "label", &label, "icon", &icon, nullptr);
        item.name = name ? name : "";
        item.label = label ? label : "";
        item.icon = icon ? icon : "";
        g_free(name);
        g_free(label);
        g_free(icon);
        items.push_back(item);
    }
    // Frees the list nodes only; the references to the items now belong to the vector. A null
    // list, meaning no items, gives an empty vector.
    g_list_free(list);
    return items;
}

void Release(std::vector<Item>& items) {
    for (auto& item : items) g_object_unref(item.item);
    items.clear();
}

std::vector<Item> FileItems(const std::vector<NautilusFileInfo*>& files) {
    GList* list = nullptr;
    // Going backwards while prepending keeps the order and costs the same for each file. Appending
    // would walk the whole list each time, far too slow for 100000 files.
    for (auto it = files.rbegin(); it != files.rend(); ++it) list = g_list_prepend(list, *it);
    auto items = Items(nautilus_menu_provider_get_file_items(Module().provider, list));
    // The files stay with the fixture. The list is gone before an item is activated, so an item
    // can't rely on it.
    g_list_free(list);
    return items;
}

class NautilusModuleTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // provider without checking it.
        ASSERT_TRUE(Module().provider) << dlerror();
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("CORVANE_STANDIN_RECORD", Record().c_str(), 1);
        Module().PlaceProgram(CORVANE_STANDIN);
    }
    void TearDown() override {
        // Drops the references File stored. Tests borrow the pointers and must not release them.
        for (auto* info : infos_) g_object_unref(info);
    }
    std::string Record() const { return work_.Path() + "/record"; }
    NautilusFileInfo* File(const std::string& uri, bool directory) {
        infos_.push_back(NewInfo(uri, directory));
        return infos_.back();
    }
    // Chooses the item; the failure the module reports, if any, comes back (and shows no dialog).
    std::optional<std::pair<std::string, std::string>> Activate(NautilusMenuItem* item) {
        std::optional<std::pair<std::string, std::string>> failure;
        // The plus sign turns the lambda into a plain function pointer, as the signal call needs.
        // It can't capture anything, so the address of failure travels through data.
        auto onFailure = +[](GObject*, const char* title, const char* message, gpointer data) -> gboolean {
            *static_cast<std::optional<std::pair<std::string, std::string>>*>(data) =
                std::make_pair(title, message);
            // Tells the module that the failure has been dealt with.
            return TRUE;
        };
        const gulong id =
            g_signal_connect(Module().provider, "launch-failed", G_CALLBACK(onFailure), &failure);
        // Makes sure that a record found later comes from this activation.
        std::filesystem::remove(Record());
        // A failed start has to be signalled before this call returns, since the result is read
        // straight after it.
        nautilus_menu_item_activate(item);
        // The handler holds the address of a local variable, so it must be gone before the
        // function returns.
        g_signal_handler_disconnect(Module().provider, id);
        return failure;
    }

    TempFolder home_, work_;
    std::vector<NautilusFileInfo*> infos_;
};

}  // namespace

TEST_F(NautilusModuleTest, EachSelectionGetsItsItemAndItsItemStartsIt) {
    const std::string photos = work_.Path() + "/My Photos";
    const std::string hostile = work_.Path() + "/x\" & touch x & \"\\";
    // The first file decides here too: a folder first gives the folder item with that folder's
    // path, a file first gives none. The Trash and files in it give the recycle bin item, a remote
    // folder nothing.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> files;  // uri, directory
        std::string item;                                 // empty: no item
        std::vector<std::string> arguments;
    } cases[] = {
        {"folder",
         {{FileUri(photos), true}},
         "CorvaneShellExt::RecoverFolder",
         {"-action", "recovery_dir", "-filepath", photos}},
        {"file", {{FileUri(photos + "/a.jpg"), false}}, "", {}},
        {"two folders",
         {{FileUri(photos), true}, {FileUri(work_.Path()), true}},
         "CorvaneShellExt::RecoverFolder",
         {"-action", "recovery_dir", "-filepath", photos}},
        {"a file, then a folder", {{FileUri(photos + "/a.jpg"), false}, {FileUri(photos), true}}, "", {}},
        {"the Trash",
         {{"trash:///", true}},
         "CorvaneShellExt::RecoverRecycleBin",
         {"-action", "recovery_recylebin", "-filepath", "empty"}},
        {"a file in the Trash",
         {{"trash:///a.jpg", false}},
         "CorvaneShellExt::RecoverRecycleBin",
         {"-action", "recovery_recylebin", "-filepath", "empty"}},
        {"remote folder", {{"sftp://host/home/a", true}}, "", {}},
        {"hostile name",
         {{FileUri(hostile), true}},
         "CorvaneShellExt::RecoverFolder",
         {"-action", "recovery_dir", "-filepath", hostile}},
        {"nothing selected", {}, "", {}},
    };
    for (const auto& c : cases) {
        std::vector<NautilusFileInfo*> files;
        for (const auto& [uri, directory] : c.files) files.push_back(File(uri, directory));
        auto items = FileItems(files);
        // For the empty selection the module receives a null list and must answer with no items.
        ASSERT_EQ(items.size(), c.item.empty() ? 0u : 1u) << c.name;
        if (items.empty()) continue;
        EXPECT_EQ(items[0].name, c.item) << c.name;
        EXPECT_EQ(items[0].label, "Recover any deleted data with Delvora") << c.name;
        EXPECT_EQ(items[0].icon, "corvane") << c.name;
        EXPECT_FALSE(Activate(items[0].item)) << c.name;
        // The program runs on its own after the activation, so its record has to be waited for.
        const auto record = standin::WaitForRecord(Record());
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->arguments, c.arguments) << c.name;
        Release(items);
    }
    EXPECT_FALSE(std::filesystem::exists(home_.Path() + "/x"));
}

TEST_F(NautilusModuleTest, TheTrashBackgroundOffersTheRecycleBinAndAPlainFolderNothing) {
    // The background call passes the folder being viewed itself, not a selection inside it.
    auto trash =
        Items(nautilus_menu_provider_get_background_items(Module().provider, File("trash:///", true)));
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].name, "CorvaneShellExt::RecoverRecycleBin");
    EXPECT_FALSE(Activate(trash[0].item));
    const auto record = standin::WaitForRecord(Record());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments,
              (std::vector<std::string>{"-action", "recovery_recylebin", "-filepath", "empty"}));
    Release(trash);
    EXPECT_TRUE(Items(nautilus_menu_provider_get_background_items(Module().provider,
                                                                  File(FileUri(work_.Path()), true)))
                    .empty());
}

TEST_F(NautilusModuleTest, AnItemStartsTheSelectionItWasOfferedFor) {
    auto first = FileItems({File(FileUri(work_.Path() + "/first"), true)});
    // Asked for before the first item is activated, so a selection stored once for the whole
    // module would show up as \"second\" in the record.
    auto second = FileItems({File(FileUri(work_.Path() + "/second"), true)});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(Activate(first[0].item));
    const auto record = standin::WaitForRecord(Record());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments.back(), work_.Path() + "/first");
    Release(first);
    Release(second);
}

TEST_F(NautilusModuleTest, AFailedStartIsReportedWithTheFixedTexts) {
    auto items = FileItems({File(FileUri(work_.Path()), true)});
    ASSERT_EQ(items.size(), 1u);
    // The item was offered while a program was in place; removing it now makes the activation
    // itself fail.
    Module().PlaceProgram("");
    EXPECT_EQ(Activate(items[0].item),
              std::make_pair(
                  std::string("Delvora Data Recovery"),
                  std::string(
                      "Installer integrity check has failed;please redownload and reinstall the sotware!")));
    const std::string broken = work_.Path() + "/broken";
    // Has no execute permission, so the start ends in \"Permission denied\", which the second
    // message adds on a new line after the program's path.
    std::ofstream(broken) << "not a program";
    Module().PlaceProgram(broken);
    const auto failure = Activate(items[0].item);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->second,
              "Installer integrity check has failed;please redownload and reinstall the sotware!\n" +
                  Module().program + ": Permission denied");
    // Neither attempt may have run anything that writes a record.
    EXPECT_FALSE(std::filesystem::exists(Record()));
    Release(items);
}

TEST_F(NautilusModuleTest, OnlyTheFirstOfAHundredThousandFilesIsLookedAt) {
    NautilusFileInfo* first = File(FileUri(work_.Path() + "/first"), true);
    NautilusFileInfo* other = File(FileUri(work_.Path() + "/other"), true);
    // The same object fills the other 99999 places, so its one counter adds up the calls on all of
    // them. The check that the first file's counter is above 0 shows that counting works.
    std::vector<NautilusFileInfo*> files(100000, other);
    files[0] = first;
    auto items = FileItems(files);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_GT(reinterpret_cast<TestFileInfo*>(first)->calls, 0);
    EXPECT_EQ(reinterpret_cast<TestFileInfo*>(other)->calls, 0);
    Release(items);
}

// The real program: a first instance runs; the module's folder item starts a second one, which hands the
// folder over and ends with 0, or with 1 for a path longer than the hand-over record holds.
TEST_F(NautilusModuleTest, TheFolderItemReachesTheRunningProgram) {
    // Declared before stopper and so destroyed after it: the folders last until the first instance
    // has ended.
    TempFolder data, runtime;
    // Both instances inherit these settings, so they share the test's folders instead of the
    // user's.
    setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the first instance is ended by a signal
    const std::string firstTrace = work_.Path() + "/first", secondTrace = work_.Path() + "/second";
    auto lines = [](const std::string& file) {
        std::vector<std::string> out;
        // A file that doesn't exist yet simply gives no lines, so waitFor can start before the
        // program has written anything.
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    auto waitFor = [&](const std::string& file, const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + 90s;  // a loaded machine starts a sanitised build slowly
        while (std::chrono::steady_clock::now() < end) {
            // Reads the whole trace again on each round and looks for an exact line, so a line
            // still being written doesn't match until it is complete.
            const auto all = lines(file);
            if (std::find(all.begin(), all.end(), line) != all.end()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };

    // A process gets its environment when it starts. The first instance keeps this trace file
    // although the variable is changed later for the second.
    setenv("CORVANE_TRACE", firstTrace.c_str(), 1);
    char* argv[] = {const_cast<char*>(CORVANE_PROGRAM), nullptr};
    pid_t first = -1;
    // posix_spawn returns 0 on success and otherwise the error number itself.
    ASSERT_EQ(posix_spawn(&first, CORVANE_PROGRAM, nullptr, nullptr, argv, environ), 0);
    struct Stopper {
        pid_t pid;
        // Runs on each way out of the test, including a failed ASSERT, so the instance isn't left
        // behind; waitpid then collects it.
        ~Stopper() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stopper{first};
    // The second instance needs a running one to hand its folder to, so the test goes no further
    // until the first is ready.
    ASSERT_TRUE(waitFor(firstTrace, "main window ready"));

    Module().PlaceProgram(CORVANE_PROGRAM);
    setenv("CORVANE_TRACE", secondTrace.c_str(), 1);
    const std::string photos = data.Path() + "/My Photos";
    auto items = FileItems({File(FileUri(photos), true)});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(Activate(items[0].item));
    // The line must match as a whole, so the path has to arrive with its space restored from the
    // URI.
    EXPECT_TRUE(waitFor(firstTrace, "hand-over 30001 " + photos));
    EXPECT_TRUE(waitFor(secondTrace, "exit 0"));
    Release(items);

    // Otherwise lines from the previous run could be mistaken for those of the next one.
    std::filesystem::remove(secondTrace);
    // The name alone has 300 characters. The folder needn't exist, because the URI is made from
    // the text of the path.
    const std::string longPath = data.Path() + "/" + std::string(300, 'p');
    items = FileItems({File(FileUri(longPath), true)});
    ASSERT_EQ(items.size(), 1u);
    // No failure is reported, because the program did start; the refusal shows only in its trace
    // and its exit value.
    EXPECT_FALSE(Activate(items[0].item));
    EXPECT_TRUE(waitFor(secondTrace, "exit 1"));
    const auto second = lines(secondTrace);
    EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const std::string& l) {
        // A search from position 0 that must match there is a test for the beginning of the line.
        return l.rfind("hand-over refused: path too long", 0) == 0;
    }));
    const auto all = lines(firstTrace);
    // The one line is the hand-over of the photos folder, so the refused path left no trace in the
    // first instance.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const std::string& l) { return l.rfind("hand-over", 0) == 0; }),
              1);
    Release(items);
    // Programs started by later tests in this process then don't inherit the trace file.
    unsetenv("CORVANE_TRACE");
}
