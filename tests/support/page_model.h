// SPDX-License-Identifier: MIT
// What a register-page (qe) board should see of one mcuflash run, worked
// out from the boot loader's protocol alone: the whole ending, with the
// transcript events of the kinds cmd, wait, syslog, write, smbus-read and
// smbus-write (`observed` picks the same of a run).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "expect.h"

namespace page_model {

// The largest image the tool sends: the MCU's 8 KiB flash.
inline constexpr size_t image_limit = 8192;

// The image as the tool's one read, before the MCU is touched, finds it.
scenario::expected qe_run(const scenario::image_file &img, const scenario::board_setup &b);

// The run's transcript in the model's terms.
std::vector<std::string> observed(const scenario::run_result &r);

// mcusim's options for the setup: boot version, wrong checksums, faults.
std::vector<std::string> setup_options(const scenario::board_setup &b);

} // namespace page_model
