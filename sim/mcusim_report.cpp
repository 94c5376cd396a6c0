// SPDX-License-Identifier: MIT
#include "mcusim_report.h"

#include "line_rules.h"

using namespace mcusim;

// Builds the report text: one line per MCU model in table order, each formatted into a 256-byte
// buffer, then one line of name=value pairs for the board's lines.
std::string board_report(const board_header &board, const launch_image &image)
{
    std::string report;
    for (unsigned i = 0; i < mcu_models().size(); ++i) {
        char line[256];
        model_report(board, i, image, line, sizeof line);
        report += std::string(line) + "\n";
    }
    report += "lines";
    for (unsigned id = 0; id < LINE_COUNT; ++id)
        report += std::string(" ") + LINE_NAMES[id] + "=" + board.lines[id];
    return report + "\n";
}
