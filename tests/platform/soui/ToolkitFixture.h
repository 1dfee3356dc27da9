// A toolkit application with in-memory resources for one test, and hosts made from XML text.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "soui/SApplication.h"
#include "soui/SHostWnd.h"

// Gives each test a fresh application with one in-memory resource provider, and hosts built from
// XML that the fixture owns until TearDown. MakeHost parses, initialises, scales and then creates
// or only lays out the host; callers get a raw pointer they must not delete.
class ToolkitTest : public testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<SOUI::SApplication>(L"TestHost");
        res_ = std::make_shared<SOUI::SResProviderMemory>();
        app_->AddResProvider(res_);
    }
    void TearDown() override {
        // Hosts go before the application they were made under, so their destruction still finds
        // it alive.
        hosts_.clear();
        app_.reset();
    }
    // A host from a layout document; created as a native window unless `create` is false.
    template <class Host = SOUI::SHostWnd>
    Host* MakeHost(const std::string& xml, bool create = true, int scale = 100) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
        auto host = std::make_unique<Host>();
        host->_InitFromXml(doc.first_child(), 0, 0);
        host->SetScale(scale);
        if (create)
            host->Create(nullptr);
        else
            host->UpdateLayout();
        Host* raw = host.get();
        hosts_.push_back(std::move(host));
        return raw;
    }
    static SOUI::CRect RectOf(SOUI::SHostWnd* h, const wchar_t* name) {
        SOUI::SWindow* w = h->FindChildByName(name);
        EXPECT_NE(w, nullptr) << "no window named " << SOUI::WToUtf8(name);
        // A missing name fails the test but yields an empty rectangle, so the caller runs on
        // instead of dereferencing null.
        return w ? w->GetWindowRect() : SOUI::CRect();
    }

    std::unique_ptr<SOUI::SApplication> app_;
    std::shared_ptr<SOUI::SResProviderMemory> res_;
    std::vector<std::unique_ptr<SOUI::SHostWnd>> hosts_;
};

inline std::ostream& operator<<(std::ostream& os, const SOUI::CRect& r) {
    return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
