// SPDX-License-Identifier: MIT
// Standard descriptors that the caller left closed.
#pragma once

// Opens each of descriptors 0, 1 and 2 that is not open on /dev/null (0
// for reading, 1 and 2 for writing), so that no file the tool opens later,
// above all the bus device, takes one of their numbers and gets our
// messages. Ends the process with status 1 when that fails.
void mcu_open_standard_fds();
