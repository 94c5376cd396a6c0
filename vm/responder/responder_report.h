// SPDX-License-Identifier: MIT
// The responder's verdict on the flash, as the launcher's report gives it.
#pragma once

// Writes a "flash ..." line for every MCU model to the file named by
// MCUSIM_RESPONDER_REPORT, judging against the image MCUSIM_RESPONDER_IMAGE
// names (the "written:" form without one). Nothing without the first.
void responder_report();
