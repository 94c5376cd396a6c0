// SPDX-License-Identifier: MIT
#include "board_detect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcu_families.h"
#include "mcu_types.h"

// Matches the build-information text against the family table's board texts and keeps the result
// in board_family, which the bus and update code read later, so detection must run before them.
int board_family = BOARD_UNKNOWN;

int mcu_board_from_text(const char *text)
{
    for (const mcu_family &row : mcu_families())
        for (const char *board_text : row.board_texts)
            if (board_text && strstr(text, board_text))
                return row.family;
    return BOARD_UNKNOWN;
}

void mcu_detect_board()
{
    FILE *file = fopen("/etc/halvern_build_info", "r");
    if (file) {
        setvbuf(file, nullptr, _IONBF, 0); // no stdio buffer on the heap: the bytes go into ours
        char text[MCU_BUILD_INFO_BUFFER];
        memset(text, 0, sizeof text);
        if (fread(text, 1, sizeof text - 1, file) > 0)
            board_family = mcu_board_from_text(text);
        fclose(file);
    }
    // A file that does not open, is empty or names no listed board ends here alike.
    if (board_family == BOARD_UNKNOWN) {
        fprintf(stderr, "Unable to determine machine type\n");
        exit(1);
    }
}
