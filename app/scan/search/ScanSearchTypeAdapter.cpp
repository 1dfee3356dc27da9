/*
 * Fills a list with six fixed file categories and, when one is pressed, asks the owner to search
 * for that category.
 */
#include "app/scan/search/ScanSearchTypeAdapter.h"

#include "app/scan/FileCategories.h"
#include "names/TranslateText.h"
#include "soui/controls/SItemPanel.h"

using namespace SOUI;

ScanSearchTypeAdapter::ScanSearchTypeAdapter(IScanListOwner* owner)
    : m_owner(owner), m_items{{L"图片", kCategoryImage},     {L"视频", kCategoryVideo},
                              {L"文档", kCategoryDocument},  {L"音频", kCategoryAudio},
                              {L"压缩包", kCategoryArchive}, {L"邮件", kCategoryEmail}} {}

void ScanSearchTypeAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
    if (!item) return;
    // A panel that already has children is being reused, so the template is loaded only once and
    // just the text and id change.
    if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
    if (position < 0 || position >= getCount()) return;
    SWindow* text = item->FindChildByName(L"txt_search_type");
    if (!text) return;
    text->SetWindowText(TranslateText(m_items[position].text));
    // The id carries the row to OnTypeClick, which has only the sender to go by; it must be
    // renewed whenever a panel shows another position.
    text->SetID(position);
    text->SubscribeEvent(EVT_LBUTTONDOWN, Subscriber(&ScanSearchTypeAdapter::OnTypeClick, this));
}

bool ScanSearchTypeAdapter::OnTypeClick(EventArgs* e) {
    if (!e->sender || !m_owner) return false;
    const int position = e->sender->GetID();
    if (position < 0 || position >= getCount()) return false;
    m_owner->SearchFileCategory(m_items[position].category);
    return true;
}
