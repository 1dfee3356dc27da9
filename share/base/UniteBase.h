#pragma once
// Base of the library's worker classes that report failures as text: an error text (messages begin
// with "Err:") and an information text. The base owns both and never writes them itself.

#include "text/TextBuf.h"

class CUniteBase {
public:
    CUniteBase() = default;
    CUniteBase(const CUniteBase&) = delete;
    CUniteBase& operator=(const CUniteBase&) = delete;
    virtual ~CUniteBase() = default;

    virtual void Init() {}
    virtual const wchar_t* GetErrText() { return errText_.GetText(); }
    virtual const wchar_t* ClearErrText() {
        errText_.Clear();
        return errText_.GetText();
    }
    virtual const wchar_t* GetInfoText() { return infoText_.GetText(); }
    virtual const wchar_t* ClearInfoText() {
        infoText_.Clear();
        return infoText_.GetText();
    }
    // Dispatch again, so an override of an accessor changes its forwarder too.
    const wchar_t* GetErrTextFwd() { return GetErrText(); }
    const wchar_t* ClearErrTextFwd() { return ClearErrText(); }
    const wchar_t* GetInfoTextFwd() { return GetInfoText(); }
    const wchar_t* ClearInfoTextFwd() { return ClearInfoText(); }

protected:
    CTextBuf errText_;
    CTextBuf infoText_;
};

// The switch of the debug output: an enabled flag and lifecycle operations that do nothing.
class CDebugStr {
public:
    CDebugStr() = default;
    explicit CDebugStr(bool enabled) : enabled_(enabled) {}
    virtual ~CDebugStr() = default;

    virtual bool Init() {
        Release();
        return true;
    }
    virtual bool Uninit() { return true; }
    virtual bool Close() { return true; }
    virtual void Reset() { enabled_ = true; }
    virtual bool Release() { return Close(); }

    bool IsEnabled() const { return enabled_; }

private:
    bool enabled_ = true;
};
