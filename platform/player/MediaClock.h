// The play clock: a position in microseconds that advances in real time while it runs and stands still
// otherwise. The sound, when there is any, sets it after every write; pictures wait for it.
#pragma once

#include <chrono>
#include <cstdint>

namespace ffplay {

class MediaClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    int64_t Now(TimePoint now = std::chrono::steady_clock::now()) const {
        if (!running_) return position_;
        return position_ + std::chrono::duration_cast<std::chrono::microseconds>(now - since_).count();
    }
    void Set(int64_t position, TimePoint now = std::chrono::steady_clock::now()) {
        position_ = position;
        since_ = now;
    }
    void SetRunning(bool running, TimePoint now = std::chrono::steady_clock::now()) {
        if (running == running_) return;
        Set(Now(now), now);
        running_ = running;
    }
    bool Running() const { return running_; }

private:
    int64_t position_ = 0;
    TimePoint since_{};
    bool running_ = false;
};

}  // namespace ffplay
