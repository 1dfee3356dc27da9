// The single server end of a local pipe: one client, accepted with a time limit, only when it runs as
// this user. Handles are socket descriptors; -1 stands for none.
#pragma once

#include <string>

class CNamedPipeServer {
public:
    CNamedPipeServer() = default;
    ~CNamedPipeServer();
    CNamedPipeServer(const CNamedPipeServer&) = delete;
    CNamedPipeServer& operator=(const CNamedPipeServer&) = delete;

    // Creates the pipe "\\.\pipe\NAME"; fails (pipe -1) when another server already serves the name.
    void Create(const wchar_t* name);
    // The connected handle, waiting up to `milliseconds` for a client; -1 when none came. Once a
    // client is connected, later calls return it at once.
    int WaitForClient(int milliseconds);
    // The listening end (-1 when creation failed) and the socket path behind the name.
    int GetPipe() const { return pipe_; }
    const std::string& Path() const { return path_; }

private:
    int pipe_ = -1;
    int connected_ = -1;
    std::string path_;
};
