#pragma once
// The plug-in host's process-wide record of what the main program told it. Every value is an
// observable property: setting a different value calls the property's listener on the setting
// thread. The main program's thread writes the values while the runner and transfer threads read
// them, so each property guards its value and listener with a lock of its own.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

template <typename T>
class ObservableProperty {
public:
    using Listener = std::function<void(const T& oldValue, const T& newValue)>;

    // Stores the value; when it differs from the held one, calls the listener with (old, new) after
    // the assignment and outside the lock. Returns the value held afterwards.
    T Set(const T& value) {
        Listener listener;
        T old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_value == value) return m_value;
            old = m_value;
            m_value = value;
            listener = m_listener;
        }
        if (listener) listener(old, value);
        return value;
    }

    T Get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

    void SetListener(Listener listener) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = std::move(listener);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
    Listener m_listener;
};

struct WorkingEnvBlock {
    ObservableProperty<std::wstring> m_strMid;
    ObservableProperty<std::wstring> m_strPackageName;
    ObservableProperty<std::wstring> m_strUid;
    ObservableProperty<std::wstring> m_strVersionInfo;
    ObservableProperty<std::wstring> m_strServerBase;
    ObservableProperty<std::wstring> m_strUserInfo;
    ObservableProperty<std::wstring> m_strKey;
    ObservableProperty<std::wstring> m_strSaveDir;
    ObservableProperty<std::wstring> m_strDoLoadInfo;
    ObservableProperty<int64_t> m_hMainWnd;
    ObservableProperty<bool> m_bServerFlag;
};

// The block, built on first use (thread-safe) and kept until the library unloads.
WorkingEnvBlock& GetWorkingEnvBlock();
