/*
 * Keeps language packs as nested maps from context to source text to translated forms and answers
 * look-ups from them. A pack is filled from its XML element first and then handed to the manager
 * as a pointer to const, so installed packs are only read. The manager holds the pack list and the
 * current language name under one shared mutex: installing, removing and switching lock it
 * exclusively, look-ups share it. A look-up asks the packs of the current language for a text and
 * gives back the source when none has it.
 */
#include "soui/STranslator.h"

#include <algorithm>
#include <mutex>

namespace SOUI {

bool STranslator::Load(const pugi::xml_node& language) {
    if (!language || std::string(language.name()) != "language") return false;
    name_ = Utf8ToW(language.attribute("name").as_string());
    guid_ = Utf8ToW(language.attribute("guid").as_string());
    font_ = Utf8ToW(language.attribute("font").as_string());
    contexts_.clear();
    for (pugi::xml_node ctx : language.children("context")) {
        auto& table = contexts_[Utf8ToW(ctx.attribute("name").as_string())];
        for (pugi::xml_node msg : ctx.children("message")) {
            // Contexts of the same name share one table, and clearing the forms lets a later
            // message with the same source replace the earlier one instead of adding forms to it.
            std::vector<SStringW>& forms = table[Utf8ToW(msg.child_value("source"))];
            forms.clear();
            const pugi::xml_node translation = msg.child("translation");
            if (msg.attribute("numerus").as_bool())
                for (pugi::xml_node form : translation.children("numerusform"))
                    forms.push_back(Utf8ToW(form.child_value()));
            else
                forms.push_back(Utf8ToW(translation.child_value()));
        }
    }
    return true;
}

bool STranslator::Translate(const SStringW& source, const SStringW& context, SStringW* out,
                            size_t form) const {
    // The second pass looks in the context with the empty name. An empty translation counts as
    // none in both passes, so an untranslated message still reaches it.
    for (const SStringW* ctx : {&context, static_cast<const SStringW*>(nullptr)}) {
        auto it = contexts_.find(ctx ? *ctx : SStringW());
        if (it == contexts_.end()) continue;
        auto m = it->second.find(source);
        if (m == it->second.end() || m->second.empty()) continue;
        // The default SIZE_MAX is cut to the last index: with two forms, 5 or SIZE_MAX gives index
        // 1. The empty check above keeps size() - 1 from wrapping.
        const SStringW& text = m->second[std::min(form, m->second.size() - 1)];
        if (!text.empty()) {
            *out = text;
            return true;
        }
    }
    return false;
}

// Names are compared exactly, so a language not listed here takes form 0 for every count.
size_t PluralFormOf(const SStringW& language, uint64_t count) {
    if (language == L"en" || language == L"es" || language == L"it") return count == 1 ? 0 : 1;
    if (language == L"fr" || language == L"pt") return count <= 1 ? 0 : 1;
    return 0;
}

bool ITranslatorMgr::InstallTranslator(STranslatorPtr translator) {
    if (!translator) return false;
    std::unique_lock lock(lock_);
    for (auto& p : packs_)
        if (p->name() == translator->name() && p->guid() == translator->guid()) {
            // Replaced in place, the pack keeps its position and with it its precedence in
            // look-ups.
            p = translator;
            language_ = translator->name();
            return true;
        }
    packs_.push_back(translator);
    language_ = translator->name();
    return true;
}

bool ITranslatorMgr::UninstallTranslator(const SStringW& guid) {
    std::unique_lock lock(lock_);
    auto n = packs_.size();
    std::erase_if(packs_, [&](const STranslatorPtr& p) { return p->guid() == guid; });
    return packs_.size() != n;
}

void ITranslatorMgr::SetLanguage(const SStringW& name) {
    std::unique_lock lock(lock_);
    language_ = name;
}

SStringW ITranslatorMgr::GetLanguage() const {
    std::shared_lock lock(lock_);
    return language_;
}

SStringW ITranslatorMgr::GetFontDesc() const {
    std::shared_lock lock(lock_);
    for (auto& p : packs_)
        if (p->name() == language_ && !p->font().empty()) return p->font();
    return SStringW();
}

SStringW ITranslatorMgr::tr(const SStringW& source, const SStringW& context) const {
    std::shared_lock lock(lock_);
    SStringW out;
    // Runs from the newest pack to the oldest, so a later pack overrides single texts of an
    // earlier one in the same language.
    for (auto it = packs_.rbegin(); it != packs_.rend(); ++it)
        if ((*it)->name() == language_ && (*it)->Translate(source, context, &out)) return out;
    return source;
}

SStringW ITranslatorMgr::tr(const SStringW& source, const SStringW& context, uint64_t count) const {
    std::shared_lock lock(lock_);
    // Reads language_ directly under the lock already held, so the form and the packs searched
    // belong to the same language.
    const size_t form = PluralFormOf(language_, count);
    SStringW out;
    for (auto it = packs_.rbegin(); it != packs_.rend(); ++it)
        if ((*it)->name() == language_ && (*it)->Translate(source, context, &out, form)) return out;
    return source;
}

}  // namespace SOUI
