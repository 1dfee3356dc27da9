#include "app/online/WebEngineHost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QOpenGLContext>
#include <filesystem>
#include <memory>

#include "common/ProgramModule.h"
#include "registry/DataFolder.h"

// Sets the OpenGL context every other context of the process shares with; QtGui exports it for Qt's
// own modules (the application object calls it at its start when asked to share contexts).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace webengine {
namespace {

struct EngineState {
    bool tried = false;
    void* module = nullptr;
    std::unique_ptr<Engine> engine;
    std::string folder;
};

EngineState& State() {
    static EngineState state;
    return state;
}

std::string ModuleFolder() {
    return State().folder.empty() ? ProgramFolder() : State().folder;
}

// "web" in the data folder, made the user's own (0700) whether it was there or not: it holds the
// account's cookies.
std::string ProfileFolder() {
    const std::string data = DataFolder();
    if (data.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    const std::string web = data + "/web";
    if (mkdir(web.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (lstat(web.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return {};
    if (chmod(web.c_str(), 0700) != 0) return {};
    return web;
}

// The engine draws its pages with OpenGL contexts shared with one context of the whole process, which
// must be there before the engine's libraries load. It is made here rather than by the application
// object at the program's start: that would load the OpenGL drivers into every start, for a web view
// the user may never open.
QOpenGLContext* g_shareContext = nullptr;

void ShareOpenGLContexts() {
    if (QOpenGLContext::globalShareContext() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    g_shareContext = new QOpenGLContext;
    g_shareContext->create();
    qt_gl_set_global_share_context(g_shareContext);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Gone with the application object, before its window system is.
    qAddPostRoutine([] {
        qt_gl_set_global_share_context(nullptr);
        delete g_shareContext;
        g_shareContext = nullptr;
    });
}

}  // namespace

Engine* GetWebEngine() {
    EngineState& s = State();
    if (s.tried) return s.engine.get();
    s.tried = true;
    const std::string profile = ProfileFolder();
    if (profile.empty()) return nullptr;
    const std::string path = ModuleFolder() + "/" + kEngineModuleFile;
    ShareOpenGLContexts();
    s.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.module) return nullptr;
    auto create = reinterpret_cast<CreateEngineFn>(dlsym(s.module, kCreateEngineSymbol));
    if (create) s.engine.reset(create(EngineSettings{QString::fromStdString(profile)}));
    return s.engine.get();
}

void SetWebEngineModuleFolder(const std::string& folder) {
    State().folder = folder;
}

void ShutdownWebEngine() {
    // The module stays loaded: the engine's libraries do not support being unloaded.
    State().engine.reset();
}

}  // namespace webengine
