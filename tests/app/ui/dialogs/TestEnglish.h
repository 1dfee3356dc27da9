#pragma once
// The dialog tests' English: a small pack of the sample texts they show (res/LANG/EN.xml here).

#include <gtest/gtest.h>

#include "soui/SApplication.h"
#include "soui/SResProvider.h"

inline void InstallTestEnglish(SOUI::SApplication& app) {
    app.AddResProvider(std::make_shared<SOUI::SResProviderFiles>(L"tests/app/ui/dialogs/res"));
    pugi::xml_document doc;
    ASSERT_TRUE(app.LoadXmlDocByName(doc, L"LANG:EN"));
    auto pack = app.GetTranslator().CreateTranslator();
    ASSERT_TRUE(pack->Load(doc.child("language")));
    app.GetTranslator().InstallTranslator(pack);
    app.UpdateFontsFromTranslator();
}
