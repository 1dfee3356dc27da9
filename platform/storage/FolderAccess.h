#pragma once
// Whether an output folder can be made and written in, found before anything is made: a target that the
// user cannot write to (the system drive's root for a normal user, a read-only mount) is refused when it
// is chosen, not by every file afterwards.

#include <string>

namespace storage {

// Why the folder `path` could not be made (with its missing parents) or written in by this process, as an
// errno value; 0 when it can. Nothing is made: the folder itself when it exists, else its nearest existing
// parent, must be a folder this process may write in and enter (its effective ids, the mount's read-only
// flag). ENOTDIR when a file stands on the way.
int FolderWriteProblem(const std::string& path);

}  // namespace storage
