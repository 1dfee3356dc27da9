// The steps that must finish before start-up is complete: each step closes its gate by name before it
// starts and opens it when done. Start-up is complete when every gate is open (also when there is
// none). Gates are never removed.
#pragma once

#include <map>
#include <string>

class StartupGates {
public:
    // Adds the gate when absent; sets it closed or open.
    void Set(const std::wstring& name, bool open) { gates_[name] = open; }
    bool AllOpen() const {
        for (const auto& [name, open] : gates_)
            if (!open) return false;
        return true;
    }
    // A gate that was never set counts as closed.
    bool IsOpen(const std::wstring& name) const {
        auto it = gates_.find(name);
        return it != gates_.end() && it->second;
    }

private:
    std::map<std::wstring, bool> gates_;
};
