#pragma once
// The program's resources for the tests that build its windows: the toolkit's system images, the global
// and main resource folders with the program's images and the UI definition, then the global skins,
// styles and named colours that start-up loads after it, with the main skins over the global ones of the
// same name (the scroll bars). The tests run from the source tree, whose
// resource folders are read; the test target defines CORVANE_SOUI_SYSRES_DIR and CORVANE_MAIN_IMAGES_DIR.

#include <gtest/gtest.h>

#include <memory>

#include "soui/SApplication.h"
#include "soui/SResProvider.h"

inline testing::AssertionResult LoadProgramUiResources(SOUI::SApplication& app) {
    using SOUI::SResProviderFiles, SOUI::Utf8ToW;
    app.LoadSystemResources(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_SOUI_SYSRES_DIR)));
    app.AddResProvider(std::make_shared<SResProviderFiles>(L"resources/global"));
    app.AddResProvider(std::make_shared<SResProviderFiles>(Utf8ToW(CORVANE_MAIN_IMAGES_DIR)));
    app.AddResProvider(std::make_shared<SResProviderFiles>(L"resources/main"), L"UIDEF:XML_INIT");
    pugi::xml_document doc;
    for (const char* name :
         {"UIDEFGLOBAL:global_skin", "UIDEFGLOBAL:global_style", "UIDEFGLOBAL:global_color", "values:skin"}) {
        if (!app.LoadXmlDocByName(doc, Utf8ToW(name))) return testing::AssertionFailure() << "no " << name;
        if (doc.child("skin")) app.GetSkinPool().LoadSkins(doc.child("skin"));
        if (doc.child("style")) app.GetStylePool().LoadStyles(doc.child("style"));
        if (doc.child("color")) app.AddNamedColors(doc.child("color"));
    }
    return testing::AssertionSuccess();
}
