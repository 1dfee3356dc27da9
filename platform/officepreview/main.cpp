// OfficePreView: draws the first page of Office documents for the program's preview through
// LibreOffice. Started as "OfficePreView -i ID" it connects to the program's pipe "\\.\pipe\ID" and
// answers its requests (OfficePreviewProtocol.h) until the program closes the pipe. Started without
// arguments it only tells whether it can work here: exit code 0, or kUnusableExitCode when LibreOffice
// is not installed.
#include <string>

#include "ipc/LocalSocket.h"
#include "officepreview/LibreOfficeConverter.h"
#include "officepreview/OfficePreviewProtocol.h"
#include "text/TextConvert.h"

namespace {

enum ExitCode { kDone = 0, kUsage = 2, kNoPipe = 3, kPipeBroken = 4 };

// The id the program makes: digits and underscores ("%lld_%d").
bool IsPipeId(const std::string& id) {
    return !id.empty() && id.size() <= 40 && id.find_first_not_of("0123456789_") == std::string::npos;
}

// The program keeps its helper between requests for as long as its preview lives.
constexpr officepreview::Millis kIdleWait = std::chrono::hours(24);

}  // namespace

int main(int argc, char** argv) {
    const std::string soffice = LibreOfficeConverter::FindLibreOffice();
    if (argc == 1) return soffice.empty() ? officepreview::kUnusableExitCode : kDone;
    if (argc != 3 || std::string(argv[1]) != "-i" || !IsPipeId(argv[2])) return kUsage;
    if (soffice.empty()) return officepreview::kUnusableExitCode;

    const std::wstring pipe = L"\\\\.\\pipe\\" + Utf8ToWideString(argv[2]);
    int fd = ipc::ConnectSameUser(ipc::PipeSocketPath(pipe));
    if (fd < 0) return kNoPipe;
    LibreOfficeConverter converter(soffice);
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
                if (!officepreview::WriteReply(fd, converter.Convert(request.code, request.document))) {
                    result = kPipeBroken;
                    serving = false;
                }
                break;
        }
    }
    ipc::CloseFd(fd);
    return result;
}
