// SPDX-License-Identifier: MIT
#include <cstdio>

#include "board_detect.h"
#include "cmdline.h"
#include "standard_fds.h"
#include "update_run.h"

// Runs one update and returns its status. The board is detected before the arguments are parsed,
// so on an unknown board even --help ends with the machine-type error.
int main(int argc, char **argv)
{
    mcu_open_standard_fds();
    mcu_detect_board();

    const char *name = argc > 0 && argv[0] ? argv[0] : "mcuflash";
    const mcu_cmdline cmdline = mcu_parse_cmdline(argc, argv);
    if (cmdline.outcome == mcu_cmdline::UNKNOWN_ARGUMENT)
        fprintf(stderr, "Unknown argument: '%s'\n", cmdline.unknown_arg);
    if (cmdline.outcome != mcu_cmdline::RUN)
        usage(name);

    return mcu_update_run(cmdline.image, cmdline.test_mode);
}
