#pragma once
// A small file of the user's own (settings, remembered folders), written whole: under a temporary name
// beside it, then renamed over it, so that a failed write never leaves half a file; readable and
// writable by the user alone (0600), whatever the umask.

#include <string>

// Writes `bytes` as the file `path` (a host path). False when it could not be written whole; the file
// is then left as it was.
bool WritePrivateFile(const std::string& path, const std::string& bytes);
