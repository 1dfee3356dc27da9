// The channel to a start-up animation process: the local socket "Corvane" in the user's runtime folder
// (mode 0600, same-user clients only). The program reports state, progress and the end of start-up as
// lines of text; it neither starts the animation nor waits for it, and writes never block: with no
// client every report is simply lost.
#pragma once

#include <mutex>
#include <string>

class StartupAnimationChannel {
public:
    explicit StartupAnimationChannel(const std::wstring& name = L"Corvane");
    ~StartupAnimationChannel();
    StartupAnimationChannel(const StartupAnimationChannel&) = delete;
    StartupAnimationChannel& operator=(const StartupAnimationChannel&) = delete;

    // "state:" + the UTF-8 text + line feed.
    void SendState(const std::string& utf8);
    // "progress:" + n (0 for a negative n) + line feed.
    void SendProgress(int n);
    // "exit:" + line feed; the channel stays open.
    void Exit();

    // Gives the name up (a restart's new process makes its own channel); later reports are lost.
    void Close();

    bool IsOpen() const { return listenFd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    void Write(const std::string& line);
    void AcceptPending();

    std::mutex lock_;
    std::string path_;
    int listenFd_ = -1;
    int clientFd_ = -1;
};

StartupAnimationChannel& GetStartupAnimationChannel();
