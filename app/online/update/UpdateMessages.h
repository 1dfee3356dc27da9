// Message 2024 between the program and its updater. The program listens, for one launch of the updater,
// on a socket of its own in the user's runtime folder (mode 0600, a random name) and hands the socket's
// path to the updater; only processes of the same user are let in. A message is 12 bytes, native order:
// the number 2024, wParam and lParam; each is answered with 4 bytes, the answer value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

inline constexpr uint32_t kUpdaterMessage = 2024;

// What the updater tells the program: the message's wParam.
enum UpdaterNotice : int32_t {
    kUpdaterInstalling = 1,  // the update is staged and the program is to end: the launch succeeded
    kUpdaterDone = 2,        // nothing is installed: the launch failed
    kUpdaterSetRemind = 3,   // lParam kRemindReset or kRemindLater
    kUpdaterAskRemind = 4,   // answered 1 when the user is to be reminded of a new version, else 0
};
inline constexpr int32_t kRemindReset = 1;  // remind at the next check
inline constexpr int32_t kRemindLater = 2;  // remind once the reminder's period has passed from now

class UpdateMessageServer {
public:
    // Answers one message of the updater: (wParam, lParam) -> the answer.
    using Handler = std::function<int32_t(int32_t wParam, int32_t lParam)>;

    UpdateMessageServer();
    ~UpdateMessageServer();
    UpdateMessageServer(const UpdateMessageServer&) = delete;
    UpdateMessageServer& operator=(const UpdateMessageServer&) = delete;

    // Starts listening on a new socket; false when it cannot.
    bool Open();
    const std::string& Path() const { return path_; }
    // Without waiting: takes in a new client and answers the messages that have fully arrived.
    void Poll(const Handler& handler);

private:
    std::string path_;
    int listenFd_ = -1;
    int clientFd_ = -1;
};

// The updater's end: connects to the program's socket and sends messages.
class UpdateMessageClient {
public:
    ~UpdateMessageClient();
    // False when nothing of this user listens at `path`.
    bool Connect(const std::string& path);
    bool IsConnected() const { return fd_ >= 0; }
    // The program's answer; nullopt when it is not connected or did not answer in time.
    std::optional<int32_t> Send(int32_t wParam, int32_t lParam);

private:
    int fd_ = -1;
};
