// Corvane: the desktop program.
#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ProgramFolders.h"
#include "Startup.h"
#include "soui/SUtil.h"
#include "storage/DeviceAccess.h"
#include "storage/UdisksOpener.h"
#include "text/TextConvert.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) args.push_back(Utf8ToWideString(argv[i]));
    SetProcessArguments(args);

    // The toolkit scales its windows itself, by the screen's DPI.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    // The web engine's views are widgets: a widget application, though the engine itself (and the
    // OpenGL context its views share) loads only with the first web view.
    QApplication qapp(argc, argv);
    // The program runs as the user: a disk the user may not read is opened through udisks2.
    storage::SetPrivilegedOpen(storage::OpenThroughUdisks);

    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    StartupConfig config;
    config.programFile = program.string();
    config.programFolder = program.parent_path().string();
    config.resourceFolders = ProgramResourceFolders(program.parent_path());
    return CorvaneMain(config);
}
