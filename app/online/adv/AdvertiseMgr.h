// The advert component's interface, shared by the program and the component libadv.so. The library
// exports four C functions: getBLLAdvertiseMgrDLL gives its advert manager and releaseBLLAdvertiseMgrDLL
// releases it; getBLLAdvertiseMgrDLL2 and releaseBLLAdvertiseMgrDLL2 exist and are not called.
//
// The manager is driven from the UI thread: the page's clicks come in through AdClick, and it answers
// through the interface the program registered: a status text for the page, an advert's link to open.
#pragma once

#include "win/Types.h"

// What the program offers the advert manager.
class IBLLAdvertiseMgrInterface {
public:
    // A status text for the advert page; it reaches the page as one string argument of adStatus.
    virtual void OnAdStatus(const wchar_t* status) = 0;
    virtual ~IBLLAdvertiseMgrInterface() = default;
    // Binds the page's click function; true.
    virtual bool BindAdClick(win::HWND window) = 0;
    // Opens an advert's link in the browser: true when the browser was asked (http and https only).
    virtual bool OpenAdLink(const wchar_t* link) = 0;
};

// The component's advert manager.
class IBLLAdvertiseMgr {
public:
    // Not used by the program.
    virtual void Reserved() = 0;
    // A click on an advert of the page: its link, its id and its place on the page.
    virtual void AdClick(const wchar_t* link, const wchar_t* id, const wchar_t* place) = 0;
    virtual void Register(IBLLAdvertiseMgrInterface* program) = 0;
    // The signed-in user, told before each click.
    virtual void SetUserId(const wchar_t* userId) = 0;

protected:
    ~IBLLAdvertiseMgr() = default;
};

using GetAdvertiseMgrFn = IBLLAdvertiseMgr* (*)();
using ReleaseAdvertiseMgrFn = void (*)();
