#include "app/online/QuenletClient.h"

#include "app/account/AccountComponent.h"
#include "json/JsonDoc.h"

CQuenletLoader*& GetQuenletLoader() {
    static CQuenletLoader* slot = nullptr;
    return slot;
}

void StartQuenlet(CQuenletLoader*&, const std::wstring&) {}

void SetQuenletUserInfo(CQuenletLoader*& slot) {
    if (!slot) return;
    AccountUserService* user = GetAccountComponent().User();
    slot->SetUserInfo(BuildJsonObjectText({{L"u_id", user ? user->GetUserId() : std::wstring()}}));
}
