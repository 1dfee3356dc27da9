// Translations: language packs (a `language` element with `context` children holding `message`
// elements of `source` and `translation`, and optionally a `font` attribute: the font description of
// the language's texts), looked up by source text and context. Look-ups may come from worker threads.
//
// A text that shows a count has plural forms: its message is marked `numerus="yes"` and its
// translation holds one `numerusform` per form of the language, in the order of PluralFormOf (English:
// "1 file", then "2 files"). Looked up without a count, such a text gives its last form.
#pragma once

#include <cstdint>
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
    // `form` picks a plural form (the last one when the text has fewer); a text without plural forms
    // has one.
    bool Translate(const SStringW& source, const SStringW& context, SStringW* out,
                   size_t form = SIZE_MAX) const;

private:
    SStringW name_, guid_, font_;
    // context -> source -> the translation's forms (one unless the text has plural forms)
    std::map<SStringW, std::map<SStringW, std::vector<SStringW>>> contexts_;
};
using STranslatorPtr = std::shared_ptr<const STranslator>;

// Which plural form of a text a count takes in a language (a pack's name): English, Spanish and Italian
// have one form for 1 and one for every other count; French and Portuguese take the first form for 0 and
// 1 too; Japanese, Korean and Chinese have one form.
size_t PluralFormOf(const SStringW& language, uint64_t count);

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
    // The same for a text that shows `count`: the plural form the count takes in the current language.
    SStringW tr(const SStringW& source, const SStringW& context, uint64_t count) const;

private:
    mutable std::shared_mutex lock_;
    std::vector<STranslatorPtr> packs_;
    SStringW language_;
};

}  // namespace SOUI
