#include "soui/controls/SAdapter.h"

#include <algorithm>

#include "soui/controls/SItemPanel.h"

namespace SOUI {

CSize ILvAdapter::getViewDesiredSize(int position, SItemPanel* item, const CRect& rcContainer) {
    (void)position;
    return item->GetDesiredSize(rcContainer.Width(), -1);
}

long SAdapterBase::Release() {
    long left = --refs_;
    if (left == 0) delete this;
    return left;
}

void SAdapterBase::registerDataSetObserver(ILvDataSetObserver* observer) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void SAdapterBase::unregisterDataSetObserver(ILvDataSetObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Observers may unregister while being told, so each round works on a copy.
void SAdapterBase::notifyDataSetChanged() {
    for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->onChanged();
}

void SAdapterBase::notifyDataSetInvalidated() {
    for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->onInvalidated();
}

void SAdapterBase::notifyItemDataChanged(int item) {
    for (ILvDataSetObserver* o : std::vector<ILvDataSetObserver*>(observers_)) o->OnItemChanged(item);
}

}  // namespace SOUI
