#pragma once
// A gate a test opens when it is ready; waiting on it never outlasts a generous time-out, so a test
// that goes wrong fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
public:
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // False when the gate stayed shut for 30 s.
    bool Wait() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};
