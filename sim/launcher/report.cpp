// SPDX-License-Identifier: MIT
#include "report.h"

#include "board/line_rules.h"

using namespace mcusim;

std::string board_report(const board_header &board, const launch_image &image)
{
    std::string report;
    for (unsigned i = 0; i < mcu_models().size(); ++i) {
        char line[256];
        model_report(board, i, image, line, sizeof line);
        std::string verdict = line;
        // Those bytes went to the MCU as transfers on the device: no flash holds the image after them.
        const size_t holds = verdict.find(" holds image (");
        if (board.outside_bytes && holds != std::string::npos)
            verdict = verdict.substr(0, holds) + " lacks image: " + std::to_string(board.outside_bytes) +
                      " bytes reached the bus outside the i2c-dev calls";
        report += verdict + "\n";
    }
    report += "lines";
    for (unsigned id = 0; id < LINE_COUNT; ++id)
        report += std::string(" ") + LINE_NAMES[id] + "=" + board.lines[id];
    return report + "\n";
}
