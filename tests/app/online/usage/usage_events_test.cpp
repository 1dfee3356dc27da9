// Usage events end to end over the local account component in a temporary data folder: the records'
// JSON, the switch in config.ini, the usage log and the POST to a usage address on the loopback host.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/account/LocalAccountComponent.h"
#include "app/account/ServiceAddress.h"
#include "app/online/OnlineTestSupport.h"
#include "app/online/UsageEventPoster.h"
#include "app/online/UsageEvents.h"
#include "app/online/http/LoopbackHttpServer.h"
#include "path/HostPath.h"
#include "support/TempFolder.h"
#include "text/TextConvert.h"

namespace {

// Each row builds its document inside its own lambda and compares the whole text, so key order and
// escaping are part of the check. EXPECT keeps the loop going after a mismatch, and the row's name
// tells which one failed.
TEST(UsageRecordTest, WritesCompactJsonInKeyOrder) {
    struct Case {
        const char* what;
        std::function<std::string()> write;
        const char* json;
    };
    const Case cases[] = {
        {"empty record",
         [] {
             // With no ext string set, ext_data is written as null rather than as an empty object,
             // while the other three fields are written even though they are empty.
             CCodeData r;
             r.SetWindow(L""), r.SetButton(L""), r.SetType(L"");
             return r.ToString();
         },
         R"({"button":"","ext_data":null,"type":"","window":""})"},
        {"main-window click",
         [] {
             CCodeData r;
             r.SetWindow(L"MainWnd"), r.SetButton(L""), r.SetType(L"click");
             // Both strings land in one object under ext_data and come out sorted: event_type
             // stands before function_module although it is set after it. The Chinese text is
             // expected as it is, without escapes.
             r.SetExtString(L"function_module", L"深度恢复");
             r.SetExtString(L"event_type", L"parameter");
             return r.ToString();
         },
         R"({"button":"","ext_data":{"event_type":"parameter","function_module":"深度恢复"},"type":"click","window":"MainWnd"})"},
        {"keys sorted",
         [] {
             CjJsonCpp d;
             d.SetString(L"b", L"2"), d.SetString(L"a", L"1");
             return d.ToString();
         },
         R"({"a":"1","b":"2"})"},
        {"lists and nested documents",
         [] {
             CjJsonCpp inner, item;
             inner.SetString(L"k", L"v");
             item.SetString(L"n", L"1");
             CjJsonCpp d;
             // Appending twice under one key builds an array. Its elements keep the order of the
             // calls; the sorting applies to keys alone.
             d.AppendString(L"tags", L"x"), d.AppendString(L"tags", L"y");
             d.SetObject(L"inner", inner);
             d.SetObjectList(L"items", {item, item});
             // The quote and the line feed have to be escaped, while & and = pass through
             // unchanged.
             d.SetString(L"quote", L"\"&=\n");
             return d.ToString();
         },
         R"({"inner":{"k":"v"},"items":[{"n":"1"},{"n":"1"}],"quote":"\"&=\n","tags":["x","y"]})"},
        {"root list",
         [] {
             CjJsonCpp item, d;
             item.SetString(L"n", L"1");
             // An empty key makes the list itself the root, so no object surrounds it in the
             // output.
             d.SetObjectList(L"", {item});
             return d.ToString();
         },
         R"([{"n":"1"}])"},
        {"empty document", [] { return CjJsonCpp().ToString(); }, "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.write(), c.json) << c.what;
}

// The local account component in a temporary data folder, put in place for the test's length.
struct Account {
    Account()
        : component(
              data.Path(), [](const std::wstring&) { return false; },
              [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) {}) {
        SetAccountComponent(&component);
        component.Initialize(component.Product()->GetConfiguredIdentity(WindowsPathOf(ConfigIni())));
    }
    // The body of a destructor runs before the members are destroyed, so the global pointer is
    // cleared while the component still exists and cannot be left dangling for the next test.
    ~Account() { SetAccountComponent(nullptr); }
    std::string ConfigIni() const { return data.Path() + "/config.ini"; }
    // Reads the file anew on each call, so a test sees what has been logged up to that moment.
    std::string UsageLog() const { return ReadFile(data.Path() + "/usage.log"); }

    // Declared before the component, whose constructor takes the folder's path, and therefore also
    // destroyed after it.
    TempFolder data;
    LocalAccountComponent component;
};

TEST(UsageEventsTest, EventsGoToTheLogAndTheUsageAddress) {
    LoopbackHttpServer srv;
    srv.Set("/usage", LoopbackHttpServer::Answer(200, "text/plain", "ok"));
    Account account;
    ASSERT_TRUE(
        account.component.Settings()->SetValue(service_key::kUsage, Utf8ToWideString(srv.Url("/usage"))));
    ASSERT_TRUE(IsUsageEventOn());

    SendLoadWebPageFailEvent(L"about:blank");
    // Sending hands the post to the poster's own thread. Flush waits up to 5 s for it to finish,
    // and without that the server's last request might not have arrived when it is read below.
    ASSERT_TRUE(GetUsageEventPoster().Flush(5000));
    const std::string record =
        R"({"button":"","ext_data":{"describe":"load_web_page_fail","url":"YWJvdXQ6Ymxhbms="},"type":"process","window":""})";
    // The body wraps the record under data next to the event number, which is 3 for a failed page
    // load.
    EXPECT_EQ(BodyOf(srv.LastRequest("/usage")), R"({"data":)" + record + R"(,"event":"3"})");
    EXPECT_NE(srv.LastRequest("/usage").find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(account.UsageLog().find(R"("data":)" + record), std::string::npos) << account.UsageLog();

    // A page's own text goes as it stands, a string when it is no JSON object.
    SendUsageEventText(L"7", L"plain & text");
    ASSERT_TRUE(GetUsageEventPoster().Flush(5000));
    EXPECT_EQ(BodyOf(srv.LastRequest("/usage")), R"({"data":"plain & text","event":"7"})");
    EXPECT_EQ(srv.Hits("/usage"), 2);
}

TEST(UsageEventsTest, SwitchedOffNothingIsLoggedOrSent) {
    LoopbackHttpServer srv;
    Account account;
    ASSERT_TRUE(
        account.component.Settings()->SetValue(service_key::kUsage, Utf8ToWideString(srv.Url("/usage"))));
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    // The component was initialized earlier, so the switch has to be looked up when it is asked
    // for.
    std::ofstream(account.ConfigIni(), std::ios::binary) << "[App]\r\nusage_events=0\r\n";
    EXPECT_FALSE(IsUsageEventOn());

    CCodeData click;
    click.SetWindow(L"MainWnd");
    SendUsageEvent(L"1", click);
    SendUsageEventText(L"7", L"{}");
    SendLoadWebPageFailEvent(L"about:blank");
    // With nothing queued the flush succeeds at once; an event queued by mistake would be sent by
    // now and show up in the hit count.
    ASSERT_TRUE(GetUsageEventPoster().Flush(5000));
    EXPECT_EQ(srv.Hits("/usage"), 0);
    EXPECT_EQ(account.UsageLog(), "");

    // Any value but "0" leaves the events on; unconfigured, they stay on this machine.
    std::ofstream(account.ConfigIni(), std::ios::binary) << "[App]\r\nusage_events=yes\r\n";
    ASSERT_TRUE(account.component.Settings()->SetValue(service_key::kUsage, L""));
    SendUsageEvent(L"1", click);
    ASSERT_TRUE(GetUsageEventPoster().Flush(5000));
    EXPECT_EQ(srv.Hits("/usage"), 0);
    // The log entry proves that the event was accepted, so the zero hits above come from the empty
    // address and not from the switch.
    EXPECT_NE(account.UsageLog().find(R"("event":"1")"), std::string::npos);
}

}  // namespace
