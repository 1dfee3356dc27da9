// Corvane: the desktop program.
#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "BuildResourceDirs.h"
#include "CommandLine.h"
#include "Startup.h"
#include "soui/SUtil.h"
#include "storage/DeviceAccess.h"
#include "storage/UdisksOpener.h"
#include "text/TextConvert.h"

namespace {

// The program's resources: beside the program when it is installed with them, else the folders of the
// tree it was built from (images drawn at build time first, then the sources, then the toolkit's own).
std::vector<SOUI::SStringW> ResourceFolders(const std::filesystem::path& programFolder) {
    std::vector<std::string> candidates = {
        (programFolder / "resources" / "main").string(),
        (programFolder / "resources" / "global").string(),
        (programFolder / "resources" / "system").string(),
    };
    for (const char* dir : {CORVANE_RESOURCE_DIRS}) candidates.emplace_back(dir);
    std::vector<SOUI::SStringW> folders;
    std::error_code ec;
    for (const auto& c : candidates)
        if (std::filesystem::is_directory(c, ec)) folders.push_back(SOUI::Utf8ToW(c));
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8ToWideString(argv[i]));
    SetProcessArguments(args);

    // The toolkit scales its windows itself, by the screen's DPI.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // The web engine's views are widgets and share their OpenGL contexts: both must be settled before
    // the application object exists, though the engine itself loads only with the first web view.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    // The program runs as the user: a disk the user may not read is opened through udisks2.
    storage::SetPrivilegedOpen(storage::OpenThroughUdisks);

    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    StartupConfig config;
    config.programFile = program.string();
    config.programFolder = program.parent_path().string();
    config.resourceFolders = ResourceFolders(program.parent_path());
    return CorvaneMain(config);
}
