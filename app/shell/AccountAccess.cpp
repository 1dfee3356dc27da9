/*
 * Answers the shell's questions about the account by asking the account component anew at each
 * call, with nothing cached here. A service pointer may be null, so it is tested before use and an
 * empty text or false is returned instead. Page addresses are built on the product site, which
 * comes from the identity lookup.
 */
#include "AccountAccess.h"

#include "app/account/AccountComponent.h"

std::wstring GetAccountText(const std::wstring& key) {
    AccountResourceService* resources = GetAccountComponent().Resources();
    return resources ? resources->GetText(key).value_or(L"") : std::wstring();
}

std::wstring GetAccountUserId() {
    AccountUserService* user = GetAccountComponent().User();
    return user ? user->GetUserId() : std::wstring();
}

namespace {

std::wstring IdentityText(ProductIdentityText which) {
    AccountProductService* product = GetAccountComponent().Product();
    return product ? product->GetIdentityText(which) : std::wstring();
}

}  // namespace

std::wstring GetAccountWebBase() {
    return IdentityText(kIdentityWebBase);
}

std::wstring GetAccountProductSite() {
    return IdentityText(kIdentityProductPage);
}

std::wstring GetProductSitePage(const std::wstring& page) {
    const std::wstring site = GetAccountProductSite();
    // back() below is undefined on an empty string.
    if (site.empty()) return {};
    // Site "a/b" and site "a/b/" both give "a/b/help.html" for the page "help.html".
    return site.back() == L'/' ? site + page : site + L"/" + page;
}

bool OpenAccountPage(const std::wstring& product, const std::wstring& source, const std::wstring& base) {
    AccountWebService* web = GetAccountComponent().Web();
    return web && web->OpenPage(product, source, 0, base, nullptr);
}
