// SPDX-License-Identifier: MIT
// Where a path the user gave finally leads: its last symbolic links
// followed one by one, a dangling one included (a file is then made where
// it points).
#pragma once

#include <filesystem>
#include <string>

// `given`, absolute, with each final symbolic link replaced by its target.
// Empty, with the reason in `why`, when the links go round (ELOOP) or one
// cannot be read.
std::filesystem::path final_target(const std::string &given, std::string &why);
