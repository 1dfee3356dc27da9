#pragma once
// The plug-in folder's bookkeeping. The host deletes from its folder only what it put there itself:
// every package file, temporary download and unpacked folder it creates is first written to a
// manifest file in the folder, and taken out of it once deleted. Entries that the host did not make
// are never touched, whatever folder the main program names.

#include <set>
#include <string>

inline constexpr wchar_t kManifestName[] = L".quenlet-manifest";

// The folder used when the parameters name none: "Quenlet" below the program's data folder
// ($XDG_DATA_HOME/Corvane, by default ~/.local/share/Corvane).
std::wstring DefaultPlugFolder();

// The names (not paths) recorded for folder.
std::set<std::wstring> ManifestNames(const std::wstring& folder);
// Records or forgets one name; true when the manifest file was written.
bool ManifestAdd(const std::wstring& folder, const std::wstring& name);
bool ManifestRemove(const std::wstring& folder, const std::wstring& name);
