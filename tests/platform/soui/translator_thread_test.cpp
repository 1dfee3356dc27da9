// Translator look-ups from worker threads while the UI thread installs packs and switches languages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "soui/STranslator.h"

using namespace SOUI;

// Four threads call tr on one shared manager while the test's thread replaces packs and switches
// language 200 times; a worker only counts wrong answers, and the count is judged after the join.
TEST(TranslatorThreads, LookupsFromWorkersWhileLanguagesChange) {
    ITranslatorMgr mgr;
    auto make = [&](const char* name, const char* text) {
        // The document dies when make returns, so the pack handed back outlives the XML it was
        // loaded from.
        pugi::xml_document doc;
        std::string xml = std::string("<language name=\"") + name + "\" guid=\"" + name +
                          "\"><context name=\"text\"><message><source>扫描</source><translation>" + text +
                          "</translation></message></context></language>";
        doc.load_string(xml.c_str());
        auto t = mgr.CreateTranslator();
        t->Load(doc.child("language"));
        return t;
    };
    mgr.InstallTranslator(make("en", "Scan"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            while (!stop) {
                SStringW s = mgr.tr(L"扫描", L"text");
                // The source text counts as right too, since zh is selected at times and no zh
                // pack is ever installed.
                if (s != L"Scan" && s != L"Escanear" && s != L"扫描") ++bad;
            }
        });
    for (int i = 0; i < 200; ++i) {
        mgr.InstallTranslator(make(i % 2 ? "es" : "en", i % 2 ? "Escanear" : "Scan"));
        // The two cycles differ: i = 0 installs en and selects zh, 1 installs es and selects es, 2
        // installs en but selects es, 3 installs es but selects zh.
        mgr.SetLanguage(i % 3 ? L"es" : L"zh");
    }
    // Must come before the joins, as the workers loop until they see it.
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
    mgr.SetLanguage(L"es");
    EXPECT_EQ(mgr.tr(L"扫描", L"text"), L"Escanear");
}
