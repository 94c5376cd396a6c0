// SPDX-License-Identifier: MIT
// Looking models up in the table.
#include "mcu_model.h"

#include <cstring>

namespace mcusim {

// Searches the table that mcu_models() returns by pointer, address or board text; the first row
// that matches wins. The index it gives is the one that selects a model's state area in the board.
unsigned model_index(const mcu_model *model)
{
    const auto models = mcu_models();
    unsigned i = 0;
    // Stops at the last row, so a pointer outside the table yields the last index and no error.
    while (i + 1 < models.size() && models[i] != model)
        ++i;
    return i;
}

const mcu_model *model_at(unsigned address)
{
    for (const mcu_model *m : mcu_models())
        if (m->address == address)
            return m;
    return nullptr;
}

size_t largest_flash()
{
    size_t largest = 0;
    for (const mcu_model *m : mcu_models())
        largest = m->flash_size > largest ? m->flash_size : largest;
    return largest;
}

const mcu_model *model_of_board(const char *text, size_t len)
{
    for (const mcu_model *m : mcu_models()) {
        for (const char *board_text : m->board_texts) {
            if (!board_text)
                continue;
            const size_t n = strlen(board_text);
            // The bound keeps each compare inside `len`; the text needs no terminator.
            for (size_t at = 0; at + n <= len; ++at)
                if (memcmp(text + at, board_text, n) == 0)
                    return m;
        }
    }
    return nullptr;
}

} // namespace mcusim
