// OfficePreView: draws the first page of Office documents for the program's preview through
// LibreOffice. Started as "OfficePreView -i ID" it connects to the program's pipe "\\.\pipe\ID" and
// answers its requests (OfficePreviewProtocol.h) until the program closes the pipe. Started without
// arguments it only tells whether it can work here: exit code 0, or kUnusableExitCode when LibreOffice
// is not installed.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ipc/LocalSocket.h"
#include "officepreview/LibreOfficeConverter.h"
#include "officepreview/OfficePreviewProtocol.h"
#include "registry/DataFolder.h"
#include "text/TextConvert.h"

namespace {

enum ExitCode { kDone = 0, kUsage = 2, kNoPipe = 3, kPipeBroken = 4 };

// The id the program makes: digits and underscores ("%lld_%d").
bool IsPipeId(const std::string& id) {
    return !id.empty() && id.size() <= 40 && id.find_first_not_of("0123456789_") == std::string::npos;
}

// The program keeps its helper between requests for as long as its preview lives.
constexpr officepreview::Millis kIdleWait = std::chrono::hours(24);

// Within the program's own wait for a reply, with room left for the transfer.
constexpr officepreview::Millis kConversionLimit =
    officepreview::kConversionTimeLimit - std::chrono::seconds(10);

// LibreOffice's profile, kept in the data folder from run to run. Two programs on one profile would share
// one instance (the second one's start hands over to the first and ends), so each running program holds
// a profile of its own: the first of profile-1, profile-2, ... whose lock it takes, held until it ends.
// Empty (a temporary profile) when the data folder is unknown or every profile is taken.
constexpr int kProfiles = 8;

std::string ProfileFolder() {
    namespace fs = std::filesystem;
    const std::string data = DataFolder();
    if (data.empty()) return {};
    const fs::path folder = fs::path(data) / "OfficePreView";
    std::error_code error;
    fs::create_directories(folder, error);
    // Only the user reads the traces of documents LibreOffice keeps in its profiles.
    fs::permissions(folder, fs::perms::owner_all, error);
    if (error) return {};
    for (int n = 1; n <= kProfiles; ++n) {
        const fs::path profile = folder / ("profile-" + std::to_string(n));
        const int lock = open((profile.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) continue;
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            fs::create_directories(profile, error);
            return error ? std::string() : profile.string();  // the lock stays held
        }
        close(lock);
    }
    return {};
}

// Whether the program has closed its end of the pipe: a conversion for it is no longer wanted.
bool ProgramLeft(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string soffice = LibreOfficeConverter::FindLibreOffice();
    if (argc == 1) return soffice.empty() ? officepreview::kUnusableExitCode : kDone;
    if (argc != 3 || std::string(argv[1]) != "-i" || !IsPipeId(argv[2])) return kUsage;
    if (soffice.empty()) return officepreview::kUnusableExitCode;

    const std::wstring pipe = L"\\\\.\\pipe\\" + Utf8ToWideString(argv[2]);
    int fd = ipc::ConnectSameUser(ipc::PipeSocketPath(pipe));
    if (fd < 0) return kNoPipe;
    LibreOfficeConverter converter(soffice, ProfileFolder());
    int result = kDone;
    for (bool serving = true; serving;) {
        officepreview::Request request;
        switch (officepreview::ReadRequest(fd, request, kIdleWait)) {
            case officepreview::ReadResult::Ended:
                serving = false;
                break;
            case officepreview::ReadResult::Refused:
                result = kPipeBroken;
                serving = false;
                break;
            case officepreview::ReadResult::Ok:
                if (!officepreview::WriteReply(
                        fd, converter.Convert(request.code, request.document, kConversionLimit,
                                              [fd] { return ProgramLeft(fd); }))) {
                    result = kPipeBroken;
                    serving = false;
                }
                break;
        }
    }
    ipc::CloseFd(fd);
    return result;
}
