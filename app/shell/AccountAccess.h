// What the shell's bars ask of the account component, each answer empty (or false) when the component
// does not offer the service asked.
#pragma once

#include <string>

// A resource text ("jcurl", "squrl", "kfurl"); empty when there is none.
std::wstring GetAccountText(const std::wstring& key);
std::wstring GetAccountUserId();
// The account web service's base address and the product's web site, from the product identity the
// component was started with.
std::wstring GetAccountWebBase();
std::wstring GetAccountProductSite();
// A page below the product's web site ("data-recovery/help.html"); empty without a site.
std::wstring GetProductSitePage(const std::wstring& page);
// Opens a product page of the account web service for a source tag; false when nothing was opened.
bool OpenAccountPage(const std::wstring& product, const std::wstring& source, const std::wstring& base);
