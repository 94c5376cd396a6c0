// SPDX-License-Identifier: MIT
// What a framed (xo/vantor) board should see of one mcuflash run, worked
// out from the boot loader's protocol alone: the whole ending, with the
// transcript events of the kinds fopen (of the image only), smbus-read,
// smbus-write, write, mcu, cmd, wait, syslog and the close of the bus
// ("close bus"), which `observed` picks of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expect.h"

#include "build_config.h"

namespace framed_model {

inline constexpr uint8_t upgrade_key[] = {MCU_UPGRADE_KEY_BYTES};
inline constexpr size_t max_image = 585 * 56;

// The image as the tool's one read, in the pre-check, finds it.
scenario::expected xo_run(const scenario::image_file &img, const scenario::board_setup &b);

// The run's transcript in the model's terms.
std::vector<std::string> observed(const scenario::run_result &r, const std::string &image_path);

// mcusim's options for the setup: version readings, faults.
std::vector<std::string> setup_options(const scenario::board_setup &b);

} // namespace framed_model
