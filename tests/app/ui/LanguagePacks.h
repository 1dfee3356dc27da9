#pragma once
// A language of the program's resources put in place over the Chinese source texts, as start-up does
// it: its two translation packs (lang: and LANGGLOBAL:), the translator's language and the fonts.

#include <gtest/gtest.h>

#include "soui/SApplication.h"
#include "soui/SUtil.h"

inline void InstallLanguagePacks(SOUI::SApplication& app, const char* code) {
    for (const wchar_t* type : {L"lang:", L"LANGGLOBAL:"}) {
        pugi::xml_document doc;
        ASSERT_TRUE(app.LoadXmlDocByName(doc, type + SOUI::Utf8ToW(code))) << code;
        auto pack = app.GetTranslator().CreateTranslator();
        ASSERT_TRUE(pack->Load(doc.child("language"))) << code;
        app.GetTranslator().InstallTranslator(pack);
    }
    app.GetTranslator().SetLanguage(SOUI::Utf8ToW(code));
    app.UpdateFontsFromTranslator();
}
