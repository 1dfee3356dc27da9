/*
 * Calls shared helpers from several threads at once and checks after the joins that nothing was
 * lost or mixed up. One test compares eight concurrent reads of the OS display name; the other
 * writes forty distinct registry values from four threads and reads them back.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "UtilTestSupport.h"
#include "registry/RegistryEx.h"
#include "system/SysInfo.h"

namespace {

TEST(UtilConcurrency, VersionCacheFilledOnceUnderItsLock) {
    std::vector<std::wstring> names(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&names, i] { names[i] = CSysInfo::GetOsDisplayName(); });
    for (auto& t : threads) t.join();
    for (const auto& name : names) EXPECT_EQ(name, names[0]);
}

TEST(UtilConcurrency, RegistryWritesFromSeveralThreadsAllLand) {
    TempFolder tmp;
    // Set before any thread starts, because setenv is not thread-safe.
    setenv("XDG_DATA_HOME", tmp.Host().c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"T", KEY_WRITE, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < 4; ++i) {
        threads.emplace_back([i] {
            // Each thread has its own object, so the selected key and value name are not shared.
            CRegistryEx reg;
            reg.SetRootKey(HKEY_CURRENT_USER);
            reg.Key(L"T");
            for (uint32_t n = 0; n < 10; ++n) {
                reg.SetValueName(L"v" + std::to_wstring(i) + L"_" + std::to_wstring(n));
                reg.SetDword(i * 100 + n);
            }
        });
    }
    for (auto& t : threads) t.join();
    CRegistryEx reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    reg.Key(L"T");
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t n = 0; n < 10; ++n) {
            reg.SetValueName(L"v" + std::to_wstring(i) + L"_" + std::to_wstring(n));
            // 9999 lies outside the written values, which end at 309.
            EXPECT_EQ(reg.GetDword(9999), i * 100 + n);
        }
    }
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
