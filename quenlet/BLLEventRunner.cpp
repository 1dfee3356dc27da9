#include "BLLEventRunner.h"

#include <chrono>
#include <exception>
#include <string>

#include "HostLog.h"
#include "WorkingEnvBlock.h"

namespace {

// What a waiting caller sleeps on. The job's wrapper owns a Release guard; the guard sets done when it
// is destroyed, whether the job ran, threw, or was dropped unrun from the queue.
struct Completion {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    bool ran = false;
};

struct Release {
    explicit Release(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
    ~Release() {
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->done = true;
        completion->cond.notify_one();
    }
    std::shared_ptr<Completion> completion;
};

constexpr auto kGiveUpPollInterval = std::chrono::milliseconds(20);

}  // namespace

BLLEventRunner::BLLEventRunner() {
    StartThread();
    GetWorkingEnvBlock().m_strUserInfo.SetListener(
        [this](const std::wstring& oldText, const std::wstring& newText) {
            OnUserInfoChanged(oldText, newText);
        });
}

BLLEventRunner::~BLLEventRunner() {
    // A change of the user information after this point must reach no runner.
    GetWorkingEnvBlock().m_strUserInfo.SetListener({});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // Dropped jobs release their waiters, among them a transfer thread waiting for a load job; the
    // download manager is stopped here, while the runner's members that thread uses still exist.
    m_listJobs.clear();
    m_downLoadMgr.Stop();
}

void BLLEventRunner::StartThread() {
    m_thread = std::thread([this] { RunLoop(); });
}

bool BLLEventRunner::PushEvent(std::function<void()> job, bool wait, std::function<bool()> giveUp) {
    const bool onWorker = m_bRunning.load() && std::this_thread::get_id() == m_workerId.load();
    if (onWorker && wait) {
        job();
        return true;
    }
    if (!wait) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listJobs.push_back(std::move(job));
        m_cond.notify_one();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStop) {
            QUENLET_LOG_WARN("PushEvent - event runner is stopped, ignoring event");
            return false;
        }
        auto release = std::make_shared<Release>(completion);
        m_listJobs.push_back([job = std::move(job), release]() {
            job();
            std::lock_guard<std::mutex> lock(release->completion->mutex);
            release->completion->ran = true;
        });
        m_cond.notify_one();
    }
    std::unique_lock<std::mutex> lock(completion->mutex);
    while (!completion->done) {
        if (!giveUp) {
            completion->cond.wait(lock);
        } else {
            completion->cond.wait_for(lock, kGiveUpPollInterval);
            if (!completion->done && giveUp()) return false;
        }
    }
    return completion->ran;
}

void BLLEventRunner::RunLoop() {
    m_workerId.store(std::this_thread::get_id());
    m_bRunning.exchange(true);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_bStop) break;
            m_cond.wait(lock, [this] { return !m_listJobs.empty() || m_bStop; });
            if (m_bStop && m_listJobs.empty()) break;
            job = std::move(m_listJobs.front());
            m_listJobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            const std::string text = std::string("Exception in event processing: ") + e.what();
            QUENLET_LOG_ERROR(text.c_str());
        } catch (...) {
            QUENLET_LOG_ERROR("Unknown exception in event processing");
        }
    }
    m_bRunning.exchange(false);
}

void BLLEventRunner::StartPlugServer(bool downloadEnabled) {
    PushEvent(
        [this, downloadEnabled] { m_downLoadMgr.StartQuery([this] { RunLoadPlug(); }, downloadEnabled); },
        true);
}

void BLLEventRunner::StopPlugServer() {
    PushEvent(
        [this] {
            m_downLoadMgr.Stop();
            for (const auto& loader : loaders) {
                const auto creator = loader->GetCreator();
                if (creator->GetObj != nullptr) creator->GetObj()->Stop();
            }
            loaders.clear();
        },
        true);
}

void BLLEventRunner::NotifyWorkingEnv(OvHotEvent event, const wchar_t* text) {
    std::wstring value = text != nullptr ? text : L"";
    PushEvent([this, event, value] { DeliverWorkingEnv(*this, event, value); }, false);
}

void BLLEventRunner::RunLoadPlug() {
    // Runs on the transfer thread. The stop job joins that thread while it runs on the worker, so the
    // wait is given up as soon as the download manager is being stopped; the queued load job then sees
    // the stop and loads nothing.
    PushEvent(
        [this] {
            if (m_downLoadMgr.IsStopping()) return;
            RunLoadPlugins(*this, m_downLoadMgr.PlugList());
        },
        true, [this] { return m_downLoadMgr.IsStopping(); });
}

void BLLEventRunner::OnUserInfoChanged(const std::wstring& /*oldText*/, const std::wstring& newText) {
    PushEvent([this, newText] { DeliverUserInfo(*this, newText); }, false);
}
