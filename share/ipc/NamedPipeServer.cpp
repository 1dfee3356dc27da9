/*
 * Holds one listening socket and at most one accepted client, and closes both on destruction and
 * before each new Create.
 */
#include "ipc/NamedPipeServer.h"

#include <unistd.h>

#include "ipc/LocalSocket.h"

CNamedPipeServer::~CNamedPipeServer() {
    ipc::CloseFd(connected_);
    ipc::CloseListener(pipe_, path_);
}

void CNamedPipeServer::Create(const wchar_t* name) {
    ipc::CloseFd(connected_);
    // Has to run before path_ changes, because it unlinks the old path.
    ipc::CloseListener(pipe_, path_);
    if (!name) return;
    path_ = ipc::PipeSocketPath(name);
    pipe_ = ipc::Listen(path_);
}

int CNamedPipeServer::WaitForClient(int milliseconds) {
    if (pipe_ < 0 || connected_ >= 0) return connected_;
    connected_ = ipc::AcceptSameUser(pipe_, ipc::Millis(milliseconds < 0 ? 0 : milliseconds));
    return connected_;
}
