// SPDX-License-Identifier: MIT
#include "report.h"

#include "board/verdict.h"
#include "shared/sim_names.h"

using namespace mcusim;

std::string board_report(const board_header &board, const launch_image &image)
{
    char flash[FLASH_REPORT_SIZE];
    flash_report(board, image, flash, sizeof flash);
    std::string report = flash;
    report += "lines";
    for (unsigned id = 0; id < LINE_COUNT; ++id)
        report += std::string(" ") + LINE_NAMES[id] + "=" + board.lines[id];
    return report + "\n";
}
