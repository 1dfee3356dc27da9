/*
 * Decides whether a manifest may be acted on and turns it into an UpdateManifest.
 * ReadSignedManifest checks the signature over the raw bytes first, and only then parses the JSON,
 * resolves the package address and checks the ranges. Its callers can therefore rely on the
 * address, size and digest form without checking them again.
 */
#include "app/online/update/UpdateManifest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "net/AddressRule.h"
#include "text/TextConvert.h"

namespace {

bool VerifyEd25519(const std::string& message, const std::string& signature,
                   const std::string& publicKeyPem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())), &BIO_free);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // Any other key type is refused here, so the PEM file cannot choose the algorithm.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, hence the null digest argument and the one-shot
    // EVP_DigestVerify below.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means verified; errors may be negative, which a plain truth test would accept.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Upper-case digits are refused because the digest is later compared as text with the lower-case
// output of Sha256OfFile.
bool IsSha256Hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A name below the update address (no "..", no query) or an accepted address of its own.
std::wstring ResolvePackageAddress(const std::wstring& url, const std::wstring& base) {
    // A full address stands by itself and ignores base; one that the rules do not accept becomes
    // empty, which the caller refuses.
    if (url.find(L"://") != std::wstring::npos) return IsAcceptedServiceAddress(url) ? url : std::wstring();
    // ".." is refused anywhere, even inside a name such as "a..b.zip", which is stricter than the
    // check on archive entries.
    if (url.empty() || url.front() == L'/' || url.find(L"..") != std::wstring::npos ||
        url.find_first_of(L"?#\\ ") != std::wstring::npos)
        return {};
    for (wchar_t c : url)
        if (c < 0x20 || c == 0x7f) return {};
    return base + (base.empty() || base.back() == L'/' ? L"" : L"/") + url;
}

}  // namespace

bool ReadSignedManifest(const std::string& manifest, const std::string& signature,
                        const std::string& publicKeyPem, const std::wstring& updateBase, UpdateManifest& out,
                        std::string& error) {
    if (!VerifyEd25519(manifest, signature, publicKeyPem)) {
        error = "the manifest's signature does not verify";
        return false;
    }
    // With exceptions off, broken JSON gives a discarded value, which is no object and so fails
    // the next test.
    const nlohmann::json json = nlohmann::json::parse(manifest, nullptr, false);
    if (!json.is_object() || !json.contains("version") || !json["version"].is_string() ||
        !json.contains("url") || !json["url"].is_string() || !json.contains("size") ||
        !json["size"].is_number_unsigned() || !json.contains("sha256") || !json["sha256"].is_string()) {
        error = "the manifest lacks a field";
        return false;
    }
    // Filled apart from out, so that a refused manifest leaves the caller's value untouched.
    UpdateManifest read;
    read.version = Utf8ToWideString(json["version"].get<std::string>());
    read.url = ResolvePackageAddress(Utf8ToWideString(json["url"].get<std::string>()), updateBase);
    read.size = json["size"].get<uint64_t>();
    read.sha256 = json["sha256"].get<std::string>();
    // Zero is refused and exactly 2 GiB still passes. StageUpdate later uses this size as its
    // download limit.
    if (read.url.empty() || read.size == 0 || read.size > kMaxPackageSize || !IsSha256Hex(read.sha256)) {
        error = "the manifest's package address, size or digest is not acceptable";
        return false;
    }
    out = std::move(read);
    return true;
}
