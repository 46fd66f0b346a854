// The installed unit on Linux: the install folder, the folder holding
// `bin/norvale` (and whatever ships beside it), as `make install` lays it
// out. Finding it, deciding whether it may be replaced, swapping a new one
// in with "<folder>.old" kept, and starting the new program.
//
// Thread-safety: free functions; the updater serialises installs.
#pragma once

#include <string>
#include <vector>

#include "util/result.hpp"

namespace norvale::updater {

// The running executable with symbolic links resolved (/proc/self/exe).
// Error: "cannot find executable path".
Result<std::string> RunningExecutable();

// The arguments this process was started with, without the program itself
// (from /proc/self/cmdline).
std::vector<std::string> OwnArguments();

// The install folder of `executable` (already resolved): the folder whose
// `bin` holds both it and a regular file `norvale`. Error: "running
// executable is not inside an install folder".
Result<std::string> FindInstallFolder(const std::string& executable);

// Refuses, before anything is downloaded, a folder that must not be
// replaced: one the current user cannot replace ("install folder %s is not
// writable by the current user"), one the package manager installed (a
// file list under `package_db_dir` names its `bin/norvale`: "%s was
// installed by the system's package manager; update it there"), or one
// shared with other programs ("install folder %s is shared with other
// programs"), since the whole folder is swapped.
Status CheckReplaceable(const std::string& folder, const std::string& package_db_dir);

// The first top-level folder of `unpacked`, in name order, that holds a
// regular file `bin/norvale`. Error: "no install folder found in %s".
Result<std::string> FindNewFolder(const std::string& unpacked);

// Moves `folder` to "<folder>.old" (removing an older one) and `fresh` to
// `folder`; when the second step fails, the first is undone. Errors:
// "backup current app: %w", "install new app: %w".
Status Swap(const std::string& fresh, const std::string& folder);

// Starts `program` with `args`, detached: a session of its own, standard
// streams on /dev/null, no other descriptor, default signal handling, not
// waited for. Error: the system's description.
Status StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace norvale::updater
