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

using bytes = std::vector<uint8_t>;

inline constexpr uint8_t upgrade_key[] = {MCU_UPGRADE_KEY_BYTES};
inline constexpr size_t max_image = 585 * 56;

struct board {
    bool test_mode = false;
    std::vector<int> versions = {3}; // readings of register 0x01; the last repeats
    std::vector<scenario::fault_rule> faults;
};

// The image as the tool's one read, in the pre-check, finds it; nullopt:
// it does not open. What happens to the file later changes nothing.
struct image {
    std::string path;
    std::optional<bytes> file;
};

scenario::expected xo_run(const image &img, const board &b);

// The run's transcript in the model's terms.
std::vector<std::string> observed(const scenario::run_result &r, const std::string &image_path);

// mcusim's options for the board and its faults.
std::vector<std::string> sim_options(const board &b, const char *board_text = "board: xo\n");

} // namespace framed_model
