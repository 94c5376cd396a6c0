// SPDX-License-Identifier: MIT
// --dump-flash FILE: every byte of the flash of the board's MCU (the one of
// its family), erased bytes as 0xFF, as the run left it or as a kept board
// holds it.
#pragma once

#include <string>

#include "board/mcu_model.h"
#include "board/state.h"

class flash_dump {
public:
    // The path that means standard output.
    static constexpr char STANDARD_OUTPUT[] = "-";
    // Creates FILE before the run (output_file.h), unless it is "-";
    // `family`: the board's MCU, which it needs one of. Without a path it
    // does nothing. Throws usage_error.
    flash_dump(const std::string &path, const mcusim::mcu_model *family);
    // Throws setup_error.
    void write(const mcusim::board_header &board) const;

private:
    std::string path_;
    const mcusim::mcu_model *family_;
};
