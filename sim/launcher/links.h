// SPDX-License-Identifier: MIT
// Where a path the user gave finally leads: its last symbolic links
// followed one by one, a dangling one included (a file is then made where
// it points).
#pragma once

#include <filesystem>
#include <string>

// `given`, absolute, with each final symbolic link replaced by its target.
// Empty, with the reason in `why`, when the links go round (ELOOP) or one
// cannot be read; with `guarded`, also where the kernel's protected_symlinks
// would not follow a link (symlink(7)): one in a sticky folder that everyone
// may write, owned by neither the caller nor the folder's owner, as another
// user plants it for a root run to write through.
std::filesystem::path final_target(const std::string &given, std::string &why, bool guarded = false);
