// SPDX-License-Identifier: MIT
// The board's verdict on the flash, on a board driven by hand through the
// models' own interface: an image the flash holds counts only while its MCU
// runs it and no byte reached the bus outside the i2c-dev calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "family.h"

#include "board/line_rules.h"
#include "board/state.h"
#include "board/verdict.h"

namespace {

using scenario::qe;
using scenario::xo;

// A board whose register-page MCU took a one-byte image (0x10): page 0
// committed, the stop command, and the application started on it.
struct flashed_board {
    std::vector<uint64_t> memory = std::vector<uint64_t>(mcusim::board_state_size() / sizeof(uint64_t) + 1);
    mcusim::board_header &state = *reinterpret_cast<mcusim::board_header *>(memory.data());

    flashed_board()
    {
        mcusim::board_state_init(memory.data());
        line(mcusim::LINE_DOWNLOAD, mcusim::LINE_ASSERTED);
        line(mcusim::LINE_RESET, mcusim::LINE_ASSERTED);
        line(mcusim::LINE_RESET, mcusim::LINE_RELEASED);
        const mcusim::mcu_model &model = *mcusim::model_at(qe.address);
        void *area = mcusim::model_area(&state, mcusim::model_index(&model));
        // Window byte 0, page number 0, its checksum, commit, stop.
        for (const std::vector<uint8_t> &registers : std::vector<std::vector<uint8_t>>{
                 {0x00, 0x10}, {0x49, 0x00}, {0x4a, 0x10}, {0x48, 0x01}, {0x48, 0x02}})
            model.write(area, registers.data(), registers.size(), false);
        line(mcusim::LINE_DOWNLOAD, mcusim::LINE_RELEASED);
    }
    void line(mcusim::line_id id, char level) { mcusim::line_command(state, id, level); }
};

std::string report(const mcusim::board_header &state, bool image_known)
{
    static const uint8_t image[] = {0x10};
    char text[mcusim::FLASH_REPORT_SIZE];
    mcusim::flash_report(state, {image_known, image, sizeof image, sizeof image}, text, sizeof text);
    return text;
}

TEST(FlashReport, TheImageCountsOnlyWhereTheMcuRunsItAndNothingWentBehindTheBus)
{
    const std::string behind = "3 bytes reached the bus outside the i2c-dev calls";
    const struct {
        const char *name;
        bool flashed; // else a fresh board
        uint32_t outside_bytes;
        bool held_in_reset;
        bool image_known;
        std::string flash;    // the register-page MCU's line
        std::string xo_flash; // and the framed one's, which nothing wrote to
    } cases[] = {
        {"taken and running", true, 0, false, true, qe.holds(1), xo.untouched()},
        {"bytes outside the i2c-dev calls", true, 3, false, true, qe.lacks(behind), xo.lacks(behind)},
        {"held in reset: said first", true, 3, true, true, qe.lacks("the MCU is held in reset"), xo.lacks(behind)},
        {"held in reset, nothing outside", true, 0, true, true, qe.lacks("the MCU is held in reset"), xo.untouched()},
        {"no image to judge against", true, 3, false, false, qe.with_address("flash {} written: pages 0, stop"),
         xo.with_address("flash {} written: " + behind)},
        // Those bytes went to an MCU on the device: never "untouched" then.
        {"nothing written but bytes outside", false, 3, false, true, qe.lacks(behind), xo.lacks(behind)},
        {"nothing written", false, 0, false, true, qe.untouched(), xo.untouched()},
    };
    for (const auto &c : cases) {
        flashed_board board;
        if (!c.flashed)
            mcusim::board_state_init(board.memory.data());
        board.state.outside_bytes = c.outside_bytes;
        if (c.held_in_reset)
            board.line(mcusim::LINE_RESET, mcusim::LINE_ASSERTED);
        EXPECT_EQ(report(board.state, c.image_known), c.flash + "\n" + c.xo_flash + "\n") << c.name;
    }
}

} // namespace
