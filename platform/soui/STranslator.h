// Translations: language packs (a `language` element with `context` children holding `message`
// elements of `source` and `translation`, and optionally a `font` attribute: the font description of
// the language's texts), looked up by source text and context. Look-ups may come from worker threads.
#pragma once

#include <map>
#include <memory>
#include <pugixml.hpp>
#include <shared_mutex>
#include <vector>

#include "soui/SUtil.h"

namespace SOUI {

class STranslator {
public:
    bool Load(const pugi::xml_node& language);
    const SStringW& name() const { return name_; }
    const SStringW& guid() const { return guid_; }
    const SStringW& font() const { return font_; }
    // The translation in `context`, else in the pack's unnamed context; false when there is none.
    bool Translate(const SStringW& source, const SStringW& context, SStringW* out) const;

private:
    SStringW name_, guid_, font_;
    std::map<SStringW, std::map<SStringW, SStringW>> contexts_;  // context -> source -> translation
};
using STranslatorPtr = std::shared_ptr<const STranslator>;

class ITranslatorMgr {
public:
    std::shared_ptr<STranslator> CreateTranslator() const { return std::make_shared<STranslator>(); }
    // Installs a pack; the manager's language becomes the pack's name. A pack with the same name and
    // guid replaces the installed one.
    bool InstallTranslator(STranslatorPtr translator);
    bool UninstallTranslator(const SStringW& guid);
    void SetLanguage(const SStringW& name);
    SStringW GetLanguage() const;
    // The font description of the first installed pack of the current language that has one.
    SStringW GetFontDesc() const;
    // The translation of the installed packs of the current language, or the source unchanged.
    SStringW tr(const SStringW& source, const SStringW& context) const;

private:
    mutable std::shared_mutex lock_;
    std::vector<STranslatorPtr> packs_;
    SStringW language_;
};

}  // namespace SOUI
