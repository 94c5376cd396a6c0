// SPDX-License-Identifier: MIT
// The image the flash is judged against: --image, or else what the program
// is given last when that is a file. At most one byte more than the largest
// flash is read, which is enough to tell that it does not fit.
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"

#include "board/mcu_model.h"

struct judged_image {
    bool known = false;
    std::vector<uint8_t> bytes;
    size_t size = 0;

    mcusim::launch_image view() const { return {known, bytes.data(), bytes.size(), size}; }
};

// Throws usage_error when --image names a file that cannot be read.
judged_image load_image(const mcusim_options &o);
