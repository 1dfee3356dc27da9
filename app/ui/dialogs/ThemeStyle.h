// Brand themes: a layout's "themeStyle" node holds one group of class styles per brand theme word, and
// the group naming the running brand is loaded before the layout. Override resources ("GLOBALOVERRIDE")
// correct a layout's skins, styles and theme groups after the fact.
#pragma once

#include <pugixml.hpp>
#include <vector>

#include "soui/SApplication.h"

namespace SOUI {

// A "theme" list split at commas, each element trimmed of blanks; empty elements dropped.
std::vector<SStringW> SplitThemeList(const SStringW& list);
bool ThemeListsIntersect(const SStringW& a, const SStringW& b);

// Loads the classes of the first group naming `theme` into `pool` (the application's style pool when
// null). -1 for a null node, else 0.
int ApplyThemeStyle(const pugi::xml_node& themeStyle, const SStringW& theme, SStylePool* pool);

// Merges the override resource `resId` into the layout node; false when the id is empty or the resource
// cannot be loaded or has no root.
bool ApplyLayoutOverride(pugi::xml_node layout, const SStringW& resId);
void MergeNamedChildren(pugi::xml_node layout, const pugi::xml_node& overrideRoot, const char* tag);
void MergeThemeStyleGroups(pugi::xml_node layout, const pugi::xml_node& overrideRoot);

}  // namespace SOUI
