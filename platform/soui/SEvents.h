// Toolkit events: ids, the event object, subscriptions. An event reaches the subscribers of its sender,
// then travels up the owner chain and ends at the host's event hook, unless a handler stops its bubbling.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "soui/SUtil.h"

namespace SOUI {

class SWindow;

enum : int {
    EVT_SETFOCUS = 8100,
    EVT_KILLFOCUS = 8101,
    EVT_SCROLL = 8102,  // "on_scroll"
    EVT_SIZE = 8104,
    EVT_VISIBLECHANGED = 8105,
    EVT_LBUTTONDOWN = 8107,
    EVT_STATECHANGED = 8108,
    EVT_MOUSE_HOVER = 9000,
    EVT_MOUSE_LEAVE = 9001,
    EVT_CMD = 10000,
    EVT_EXTERNAL_BEGIN = 10000000,  // the program's own events use ids above this
};

struct EventArgs {
    explicit EventArgs(int id_, SWindow* sender_ = nullptr) : id(id_), sender(sender_) {}
    virtual ~EventArgs() = default;
    int GetID() const { return id; }
    int id;
    SWindow* sender;
    int idFrom = 0;
    SStringW nameFrom;
    int handled = 0;
    bool bubbleUp = true;
};

struct EventCmd : EventArgs {
    explicit EventCmd(SWindow* s) : EventArgs(EVT_CMD, s) {}
};
struct EventSwndStateChanged : EventArgs {
    EventSwndStateChanged(SWindow* s, unsigned oldState, unsigned newState)
        : EventArgs(EVT_STATECHANGED, s), dwOldState(oldState), dwNewState(newState) {}
    unsigned dwOldState, dwNewState;
};
// A scrolling control moved its content: the bar, the request's code (SB_*) and the position asked for.
struct EventScroll : EventArgs {
    EventScroll(SWindow* s, bool vertical, int sbCode, int pos)
        : EventArgs(EVT_SCROLL, s), bVertical(vertical), nSbCode(sbCode), nPos(pos) {}
    bool bVertical;
    int nSbCode;
    int nPos;
};
struct EventSwndSize : EventArgs {
    EventSwndSize(SWindow* s, CSize sz) : EventArgs(EVT_SIZE, s), szWnd(sz) {}
    CSize szWnd;
};

// A handler with an identity: the same object and member function subscribed twice is refused.
class Subscriber {
public:
    template <class T>
    Subscriber(bool (T::*fn)(EventArgs*), T* obj) : call_([fn, obj](EventArgs* e) { return (obj->*fn)(e); }) {
        key_.assign(reinterpret_cast<const char*>(&obj), sizeof(obj));
        key_.append(reinterpret_cast<const char*>(&fn), sizeof(fn));
    }
    // A free handler; `key` (when given) makes repeated subscriptions of it refused too.
    explicit Subscriber(std::function<bool(EventArgs*)> fn, std::string key = {})
        : call_(std::move(fn)), key_(std::move(key)) {}
    bool operator()(EventArgs* e) const { return call_(e); }
    bool SameAs(const Subscriber& o) const { return !key_.empty() && key_ == o.key_; }

private:
    std::function<bool(EventArgs*)> call_;
    std::string key_;
};

class SEventSet {
public:
    bool subscribeEvent(int id, const Subscriber& s);
    bool unsubscribeEvent(int id, const Subscriber& s);
    void FireEvent(EventArgs& e);
    void SetMutedState(bool muted) { muted_ = muted; }
    bool IsMuted() const { return muted_; }

private:
    std::map<int, std::vector<Subscriber>> handlers_;
    bool muted_ = false;
};

}  // namespace SOUI
