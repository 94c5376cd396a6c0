// SPDX-License-Identifier: MIT
// The control lines as the guest's gpio stand-in drives them: it appends
// "LINE w|c" to a file for every call, and the responder applies what is
// new before each batch, so the MCU models see every pulse in order.
#pragma once

// Follows the file at `path` from its start; false when it does not open.
bool line_events_open(const char *path);
// Applies the lines appended since the last call.
void line_events_apply();
