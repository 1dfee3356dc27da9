#include "EnglishWords.h"

#include <pugixml.hpp>

#include <map>
#include <string_view>

#include "encoding/TextCodec.h"

const char* EnglishPackXml();

namespace {

// Source text -> English, of the pack's messages in the context "text" (a text with plural forms by its
// last form, as the toolkit gives it without a count).
std::map<std::wstring, std::wstring> ReadPack() {
    std::map<std::wstring, std::wstring> words;
    pugi::xml_document pack;
    if (!pack.load_string(EnglishPackXml())) return words;
    for (const pugi::xml_node context : pack.child("language").children("context")) {
        if (std::string_view(context.attribute("name").as_string()) != "text") continue;
        for (const pugi::xml_node message : context.children("message")) {
            const pugi::xml_node translation = message.child("translation");
            const pugi::xml_node last = translation.last_child();
            const char* english =
                message.attribute("numerus").as_bool() ? last.child_value() : translation.child_value();
            if (*english) words.emplace(DecodeUtf8(message.child_value("source")), DecodeUtf8(english));
        }
    }
    return words;
}

}  // namespace

std::wstring EnglishText(const std::wstring& source) {
    static const std::map<std::wstring, std::wstring> words = ReadPack();
    const auto it = words.find(source);
    return it == words.end() ? source : it->second;
}
