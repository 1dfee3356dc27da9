#pragma once
// The driver's words for what the engine names in its source language: the program's own English, as its
// English pack (resources/main/LANGGLOBAL/en.xml, built into the driver) translates its texts in the
// context "text", so that the driver and the program name a volume's folders alike.

#include <string>

// The English of one of the program's source texts; the text itself where the pack has none.
std::wstring EnglishText(const std::wstring& source);
