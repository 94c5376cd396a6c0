#include "board_detect.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcu_types.h"

int board_family = BOARD_UNKNOWN;

namespace {

struct board_text {
    const char *text;
    int family;
};

// Searched in this order: the first one found wins.
constexpr board_text board_texts[] = {
    {"board: qe", BOARD_QE},
    {"board: xo", BOARD_XO},
    {"board: vantor", BOARD_XO},
};

} // namespace

int mcu_board_from_text(const char *text)
{
    for (const board_text &board : board_texts)
        if (strstr(text, board.text))
            return board.family;
    return BOARD_UNKNOWN;
}

void mcu_detect_board()
{
    FILE *file = fopen("/etc/halvern_build_info", "r");
    if (file) {
        setvbuf(file, nullptr, _IONBF, 0); // no stdio buffer on the heap: the bytes go into ours
        char text[BUILD_INFO_BUFFER];
        memset(text, 0, sizeof text);
        if (fread(text, 1, sizeof text - 1, file) > 0)
            board_family = mcu_board_from_text(text);
        fclose(file);
    }
    if (board_family == BOARD_UNKNOWN) {
        fprintf(stderr, "Unable to determine machine type\n");
        exit(1);
    }
}
