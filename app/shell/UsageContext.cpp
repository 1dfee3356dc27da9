/*
 * One map for the whole process sits behind one mutex, which both functions hold while they touch
 * it; a read returns a copy, so no caller keeps a reference into the map.
 */
#include "UsageContext.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_lock;
std::map<std::wstring, std::wstring>& Values() {
    static std::map<std::wstring, std::wstring> values;
    return values;
}

}  // namespace

void SetUsageContext(const std::wstring& key, const std::wstring& value) {
    std::lock_guard<std::mutex> hold(g_lock);
    Values()[key] = value;
}

std::wstring GetUsageContext(const std::wstring& key) {
    std::lock_guard<std::mutex> hold(g_lock);
    const auto it = Values().find(key);
    return it == Values().end() ? std::wstring() : it->second;
}
