#pragma once
// What the recovery's dialog tests share: an application over the program's resources, a shown owner,
// the program's language packs, waiting on the interface thread, and pictures of what is shown.

#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <functional>
#include <string>

#include "UiResources.h"
#include "app/ui/dialogs/DialogTestSupport.h"

// Calls `then` on the interface thread once `ready` holds.
inline void WhenReady(std::function<bool()> ready, std::function<void()> then) {
    if (ready()) return then();
    QTimer::singleShot(5, [ready, then] { WhenReady(ready, then); });
}

inline SOUI::SStringW TextOf(SOUI::SDlgBase* d, const wchar_t* name) {
    SOUI::SWindow* w = d->FindChildByName(name);
    return w ? w->GetWindowText() : L"<none>";
}

class RecoveryDialogs : public testing::Test {
protected:
    void SetUp() override {
        app_ = MakeDialogTestApp();
        SOUI::__SetThemeNameV2(L"web", L"ovrane");
        // The program's documents, images and global skins and styles, as start-up loads them.
        app_->AddResProvider(
            std::make_shared<SOUI::SResProviderFiles>(SOUI::Utf8ToW(CORVANE_MAIN_IMAGES_DIR)));
        app_->AddResProvider(std::make_shared<SOUI::SResProviderFiles>(L"resources/main"), L"UIDEF:XML_INIT");
        SOUI::LoadGlobalUiResources(globals_, L"ovrane");
        owner_ = MakeShownOwner();
    }
    void TearDown() override {
        win::DestroyWindow(owner_);
        globals_.Release();
        app_.reset();
    }
    // The program's own packs of the language.
    void UseLanguage(const char* code) {
        if (std::string(code) == "zh") return;
        for (const wchar_t* type : {L"lang:", L"LANGGLOBAL:"}) {
            pugi::xml_document doc;
            ASSERT_TRUE(app_->LoadXmlDocByName(doc, type + SOUI::Utf8ToW(code)));
            auto pack = app_->GetTranslator().CreateTranslator();
            ASSERT_TRUE(pack->Load(doc.child("language")));
            app_->GetTranslator().InstallTranslator(pack);
        }
        app_->GetTranslator().SetLanguage(SOUI::Utf8ToW(code));
        app_->UpdateFontsFromTranslator();
    }
    static void Save(SOUI::SDlgBase* d, const std::string& name) {
        const QImage img = d->RenderToImage();
        ASSERT_FALSE(img.isNull());
        img.save(QString::fromStdString(std::string(CORVANE_TEST_OUT_DIR "/") + name + ".png"));
    }

    std::unique_ptr<SOUI::SApplication> app_;
    SOUI::GlobalUiResources globals_;
    win::HWND owner_ = nullptr;
};
