// The update service's manifest: what the newest version is and where its package lies. The service
// publishes "manifest.json" and, beside it, "manifest.json.sig", the 64-byte Ed25519 signature of the
// manifest's bytes. The manifest counts only when that signature verifies against the public key file
// installed with the program; a program folder without the key takes no update at all.
//
//   {"version": "9.5.10", "url": "Corvane-9.5.10.zip", "size": 48213, "sha256": "<64 hex digits>"}
//
// "url" is a name below the update address, or an address the service-address rules accept.
#pragma once

#include <cstdint>
#include <string>

struct UpdateManifest {
    std::wstring version;
    std::wstring url;  // the package's full address
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

inline constexpr const char* kUpdateKeyFile = "update-key.pem";
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kSignatureName = "manifest.json.sig";
// The largest package the updater takes.
inline constexpr uint64_t kMaxPackageSize = 1ull << 31;

// Checks the signature of `manifest` with the PEM public key and reads it; the package address is
// resolved against `updateBase`. False with a reason in `error` (English, for the log) when the key is
// no Ed25519 key, the signature does not verify, or a field is missing or out of range.
bool ReadSignedManifest(const std::string& manifest, const std::string& signature,
                        const std::string& publicKeyPem, const std::wstring& updateBase, UpdateManifest& out,
                        std::string& error);
