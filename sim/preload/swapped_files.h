// SPDX-License-Identifier: MIT
// --swap: from the Nth wait on, a file the program names is the board's copy
// of the replacement, or gone. The host's own file is never changed: the
// board's files live in the board's folder only.
#pragma once

#include <cstdint>

namespace mcusim {

// Whether a due swap names `path` (absolute, or relative to `dirfd`, which
// may be AT_FDCWD); then `file` is the board's copy of the replacement, or
// null with `error` ENOENT when the file was removed.
bool swapped_file(int dirfd, const char *path, const char *&file, int &error);

// Records the swaps that fall due at the end of wait number `wait`.
void record_swaps(uint64_t wait);

} // namespace mcusim
