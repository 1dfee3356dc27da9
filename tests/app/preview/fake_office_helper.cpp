// Stands in for the Office preview program in the preview's tests: connects to the pipe it is given
// and answers by the request's code: 0 a picture ("pic" and the document's first byte), 1 never, 2 a
// picture and then it ends, 3 a failure reply. Without arguments it ends with the code given by
// FAKE_HELPER_EXIT (default 0).
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ipc/LocalSocket.h"
#include "officepreview/OfficePreviewProtocol.h"
#include "text/TextConvert.h"

int main(int argc, char** argv) {
    if (argc == 1) return std::getenv("FAKE_HELPER_EXIT") ? std::atoi(std::getenv("FAKE_HELPER_EXIT")) : 0;
    int fd = ipc::ConnectSameUser(ipc::PipeSocketPath(L"\\\\.\\pipe\\" + Utf8ToWideString(argv[2])));
    if (fd < 0) return 3;
    for (;;) {
        officepreview::Request request;
        if (officepreview::ReadRequest(fd, request, std::chrono::seconds(60)) !=
            officepreview::ReadResult::Ok)
            break;
        if (request.code == 1) std::this_thread::sleep_for(std::chrono::seconds(60));
        const std::vector<uint8_t> picture = request.code == 3
                                                 ? std::vector<uint8_t>{}
                                                 : std::vector<uint8_t>{'p', 'i', 'c', request.document[0]};
        officepreview::WriteReply(fd, picture);
        if (request.code == 2) break;
    }
    ipc::CloseFd(fd);
    return 0;
}
