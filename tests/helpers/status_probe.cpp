// SPDX-License-Identifier: MIT
// Calls the status routines on their own, so scenarios can watch one call:
//   status_probe progress P [P...]
//   status_probe version LABEL ATTEMPTS [test]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcu_bus.h"
#include "mcu_progress.h"
#include "mcu_types.h"
#include "mcu_version.h"

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "progress") == 0) {
        for (int i = 2; i < argc; ++i)
            mcu_report_progress(strtoul(argv[i], nullptr, 10));
        return 0;
    }
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "version") == 0) {
        board_family = BOARD_XO;
        mcu_bus_open(argc == 5);
        const int result = mcu_version_check(argv[2], atoi(argv[3]), argc == 5);
        printf("result %d\n", result);
        return 0;
    }
    fprintf(stderr, "usage: status_probe progress P... | version LABEL ATTEMPTS [test]\n");
    return 2;
}
