/*
 * Loads the class styles of one theme from a layout's XML into a style pool, and separately
 * patches a layout's XML from an override resource. ApplyLayoutOverride edits the caller's
 * document in place, so it has to run before ApplyThemeStyle if the patched groups are to be the
 * ones loaded. Both compare theme words whole and with their case, after SplitThemeList has
 * trimmed them. An override document lives only for the call, so the merges copy its nodes instead
 * of linking to them.
 */
#include "ThemeStyle.h"

#include <algorithm>
#include <cstring>

namespace SOUI {

namespace {

// Loads the document a "TYPE:NAME" id names; false for an id without a colon or a missing resource.
bool LoadById(pugi::xml_document& doc, const char* id) {
    SStringW resId = Utf8ToW(id);
    if (resId.empty() || resId.find(L':') == SStringW::npos) return false;
    return SApplication::getSingleton().LoadXmlDocByName(doc, resId);
}

SStringW ThemeOf(const pugi::xml_node& n) {
    return Utf8ToW(n.attribute("theme").as_string());
}

// Replaces in `target` the first child with the same "name" as each child of `source` (a nameless child
// matches the first nameless one) and appends a copy of it.
void ReplaceChildren(pugi::xml_node target, const pugi::xml_node& source) {
    // A name that occurs twice in `source` but once in `target` ends up as the later entry,
    // because the second round removes the copy the first one appended. The inner loop must stop
    // after the removal, since its iterator stands on the removed node.
    for (pugi::xml_node c : source.children()) {
        if (c.type() != pugi::node_element) continue;
        const char* name = c.attribute("name").as_string();
        for (pugi::xml_node m : target.children()) {
            if (m.type() == pugi::node_element && std::strcmp(m.attribute("name").as_string(), name) == 0) {
                target.remove_child(m);
                break;
            }
        }
        target.append_copy(c);
    }
}

}  // namespace

// The loop also runs for start == size, which covers an empty list and a trailing comma. "a, b,"
// gives "a", then "b" without its blank, then an empty item that is dropped; start becomes 6, past
// the size of 5, and the loop ends.
std::vector<SStringW> SplitThemeList(const SStringW& list) {
    std::vector<SStringW> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(L',', start);
        if (comma == SStringW::npos) comma = list.size();
        SStringW item = list.substr(start, comma - start);
        size_t b = item.find_first_not_of(L' '), e = item.find_last_not_of(L' ');
        if (b != SStringW::npos) out.push_back(item.substr(b, e - b + 1));
        start = comma + 1;
    }
    return out;
}

// An empty list on either side gives false, so groups without a theme never match here;
// MergeThemeStyleGroups handles those of the override separately.
bool ThemeListsIntersect(const SStringW& a, const SStringW& b) {
    std::vector<SStringW> la = SplitThemeList(a), lb = SplitThemeList(b);
    return std::any_of(la.begin(), la.end(),
                       [&](const SStringW& x) { return std::find(lb.begin(), lb.end(), x) != lb.end(); });
}

int ApplyThemeStyle(const pugi::xml_node& themeStyle, const SStringW& theme, SStylePool* pool) {
    if (!themeStyle) return -1;
    pugi::xml_node node = themeStyle;
    // Declared outside the `if` because `node` is only a handle into this document, which must
    // outlive the loop below. If "src" cannot be loaded, the groups written inline are used.
    pugi::xml_document srcDoc;
    if (LoadById(srcDoc, themeStyle.attribute("src").as_string())) node = srcDoc.child("themeStyle");
    for (pugi::xml_node group : node.children("style")) {
        std::vector<SStringW> themes = SplitThemeList(ThemeOf(group));
        if (std::find(themes.begin(), themes.end(), theme) == themes.end()) continue;
        SStylePool& target = pool ? *pool : SApplication::getSingleton().GetStylePool();
        const char* src = group.attribute("src").as_string();
        // A group with its own "src" takes its classes from there and its inline children are
        // ignored. When that load fails the pool stays as it was, and the result is still 0.
        if (*src) {
            pugi::xml_document doc;
            if (LoadById(doc, src)) target.LoadStyles(doc.child("style"));
        } else {
            target.LoadStyles(group);
        }
        return 0;
    }
    return 0;
}

// `layout` is a handle, so the merges change the caller's document although it is passed by value.
// The failure checks come before the first merge, so false means an untouched layout.
bool ApplyLayoutOverride(pugi::xml_node layout, const SStringW& resId) {
    if (resId.empty()) return false;
    pugi::xml_document doc;
    if (!SApplication::getSingleton().LoadXmlDocByName(doc, resId)) return false;
    pugi::xml_node root = doc.first_child();
    if (!root) return false;
    MergeNamedChildren(layout, root, "skin");
    MergeNamedChildren(layout, root, "style");
    MergeThemeStyleGroups(layout, root);
    return true;
}

void MergeNamedChildren(pugi::xml_node layout, const pugi::xml_node& overrideRoot, const char* tag) {
    pugi::xml_node from = overrideRoot.child(tag);
    if (!from) return;
    pugi::xml_node into = layout.child(tag);
    if (!into) {
        layout.append_copy(from);
        return;
    }
    // Same-named entries of the layout go first, so two override entries of one name both stay.
    for (pugi::xml_node c : from.children()) {
        const char* name = c.attribute("name").as_string();
        // Nameless entries replace nothing; the second loop just appends them.
        if (c.type() != pugi::node_element || !*name) continue;
        for (pugi::xml_node m = into.first_child(); m;) {
            // The successor is read first, because a removed node no longer leads to its sibling.
            pugi::xml_node next = m.next_sibling();
            if (std::strcmp(m.attribute("name").as_string(), name) == 0) into.remove_child(m);
            m = next;
        }
    }
    for (pugi::xml_node c : from.children())
        if (c.type() == pugi::node_element) into.append_copy(c);
}

void MergeThemeStyleGroups(pugi::xml_node layout, const pugi::xml_node& overrideRoot) {
    pugi::xml_node from = overrideRoot.child("themeStyle");
    if (!from) return;
    pugi::xml_node into = layout.child("themeStyle");
    if (!into) {
        layout.append_copy(from);
        return;
    }
    for (pugi::xml_node g : from.children("style")) {
        SStringW list = ThemeOf(g);
        if (!SplitThemeList(list).empty()) {
            pugi::xml_node match;
            // Only the first group sharing a theme word is patched: an override for "red,blue"
            // changes "red" and leaves a separate "blue" group after it alone.
            for (pugi::xml_node m : into.children("style"))
                if (ThemeListsIntersect(ThemeOf(m), list)) {
                    match = m;
                    break;
                }
            if (match)
                ReplaceChildren(match, g);
            else
                into.append_copy(g);
        } else {
            // A group without themes applies to every group present by now, including those
            // appended from earlier override groups, so the order within the override matters.
            for (pugi::xml_node m : into.children("style")) ReplaceChildren(m, g);
        }
    }
}

}  // namespace SOUI
