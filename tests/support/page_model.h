// SPDX-License-Identifier: MIT
// What a register-page (qe) board should see of one mcuflash run, worked
// out from the boot loader's protocol alone: the whole ending, with the
// transcript events of the kinds cmd, wait, syslog, write, smbus-read and
// smbus-write (`observed` picks the same of a run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expect.h"

namespace page_model {

using bytes = std::vector<uint8_t>;

// A wrong checksum answered for one page index, the first `times` sends.
struct bad_checksum {
    long page = -1;
    int times = 0;
};

struct board {
    bool test_mode = false;
    int boot_version = 1;
    std::vector<bad_checksum> bad;
    std::vector<scenario::fault_rule> faults;
};

// The image as the tool's one read, before the MCU is touched, finds it at
// `path`; nullopt: it does not open (`open_error` then says why). What
// happens to the file later changes nothing.
struct image {
    std::string path;
    std::optional<bytes> file;
    const char *open_error = "No such file or directory";
};

scenario::expected qe_run(const image &img, const board &b);

// The run's transcript in the model's terms.
std::vector<std::string> observed(const scenario::run_result &r);

// mcusim's options for the board (not the faults' unless asked).
std::vector<std::string> sim_options(const board &b);

} // namespace page_model
