// SPDX-License-Identifier: MIT
// The files a run reads and writes, held apart: an output that is the same
// file as an input, or as another output, would destroy it (a capture
// truncated before it is read, an image overwritten with a picture, a kept
// board emptied by its own report), so the run is refused before anything
// is created or truncated.
#pragma once

#include "options.h"

// Throws refusal, naming both: "--vcd 'cap.vcd' would overwrite --compare
// 'cap.vcd': they are the same file". The same file is one device and
// inode, the final links followed; one that does not exist yet is the same
// name in the same folder. Only regular files (and files still to be made)
// count: two logs on /dev/null destroy nothing.
void refuse_same_files(const mcusim_options &o);
