/*
 * Keeps the subscribers of each event id in the order they subscribed and calls them in turn when
 * an event fires, unless the set is muted.
 */
#include "soui/SEvents.h"

namespace SOUI {

bool SEventSet::subscribeEvent(int id, const Subscriber& s) {
    auto& list = handlers_[id];
    // A subscriber without a key equals none, so it is added each time.
    for (auto& h : list)
        if (h.SameAs(s)) return false;
    list.push_back(s);
    return true;
}

bool SEventSet::unsubscribeEvent(int id, const Subscriber& s) {
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return false;
    auto n = it->second.size();
    std::erase_if(it->second, [&](const Subscriber& h) { return h.SameAs(s); });
    return n != it->second.size();
}

void SEventSet::FireEvent(EventArgs& e) {
    if (muted_) return;
    auto it = handlers_.find(e.id);
    if (it == handlers_.end()) return;
    std::vector<Subscriber> list = it->second;  // a handler may subscribe or unsubscribe
    for (auto& h : list) {
        if (h(&e)) ++e.handled;
    }
}

}  // namespace SOUI
