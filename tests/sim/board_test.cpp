// SPDX-License-Identifier: MIT
// The board's verdict on the flash, on a board driven by hand through the
// models' own interface: an image the flash holds counts only while its MCU
// runs it and no byte reached the bus outside the i2c-dev calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "family.h"

#include "board/faults.h"
#include "board/line_rules.h"
#include "board/settings_table.h"
#include "board/state.h"
#include "board/verdict.h"

namespace {

using scenario::qe;
using scenario::xo;

// A board whose register-page MCU took a one-byte image (0x10): page 0
// committed, the stop command, and the application started on it.
struct flashed_board {
    // 64-bit words give the state an aligned start, and the extra word makes up for the division
    // rounding down: 20 bytes would need 20 / 8 + 1 = 3 words. Must be declared before `state`,
    // whose initializer uses this storage.
    std::vector<uint64_t> memory = std::vector<uint64_t>(mcusim::board_state_size() / sizeof(uint64_t) + 1);
    // A view into `memory`, not a copy. A copied flashed_board would still refer to the first
    // one's storage, so use each board in place.
    mcusim::board_header &state = *reinterpret_cast<mcusim::board_header *>(memory.data());

    // The download line is asserted before the reset pulse and stays so through the register
    // writes. Releasing it comes last, after the stop command, and starts the application.
    flashed_board()
    {
        mcusim::board_state_init(memory.data());
        line(mcusim::LINE_DOWNLOAD, mcusim::LINE_ASSERTED);
        line(mcusim::LINE_RESET, mcusim::LINE_ASSERTED);
        line(mcusim::LINE_RESET, mcusim::LINE_RELEASED);
        const mcusim::mcu_model &model = *mcusim::model_at(qe.address);
        // The writes below go straight to the model's own area of the board state, without passing
        // through the i2c-dev calls.
        void *area = mcusim::model_area(&state, mcusim::model_index(&model));
        // Window byte 0, page number 0, its checksum, commit, stop.
        namespace reg = scenario::qe_protocol;
        // Each entry is a register number followed by the value written to it. The order is the
        // protocol's: data, page number and checksum have to be in place before the commit, and
        // the stop follows it. With the single data byte 0x10 the checksum is 0x10 as well.
        for (const std::vector<uint8_t> &registers : std::vector<std::vector<uint8_t>>{
                 {0x00, 0x10},
                 {reg::PAGE_NO.number, 0x00},
                 {reg::PAGE_CHSM.number, 0x10},
                 {reg::FU_START.number, reg::COMMIT},
                 {reg::FU_STOP.number, reg::STOP}})
            model.write(area, registers.data(), registers.size(), false);
        line(mcusim::LINE_DOWNLOAD, mcusim::LINE_RELEASED);
    }
    void line(mcusim::line_id id, char level) { mcusim::line_command(state, id, level); }
};

// The image judged against is the same single byte that flashed_board writes, so the two must
// change together. With `image_known` false the bytes are still passed, but the report may only
// describe what was written.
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
    // The rows fix which reason wins when several apply. With 3 outside bytes and reset held, the
    // register-page MCU reports the reset, while the framed MCU still reports the bytes. Without a
    // known image there is no verdict: the first lists its pages and stop, and the second names
    // the outside bytes.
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
        // Initializing the same storage again turns the flashed board into a fresh one, and
        // `board.state` keeps referring to it.
        if (!c.flashed)
            mcusim::board_state_init(board.memory.data());
        // Set after the initialization above, so that the count is still there when the report is
        // made.
        board.state.outside_bytes = c.outside_bytes;
        if (c.held_in_reset)
            board.line(mcusim::LINE_RESET, mcusim::LINE_ASSERTED);
        // One line for each MCU, the register-page one first; comparing the whole text also
        // catches an extra line.
        EXPECT_EQ(report(board.state, c.image_known), c.flash + "\n" + c.xo_flash + "\n") << c.name;
    }
}

// A command's fate as --command-fate gives it: fields read from the right,
// so the command line may hold colons; the form read back is the one the
// launcher hands on.
TEST(CommandFate, ParsedFromTheRightAndReadBack)
{
    // A run of * is stored as ordinal 0, and a SIG prefix is dropped when the fate is read back.
    // `status` is in wait-status form: an exit status sits in the second byte, so 127 gives 127 <<
    // 8 = 32512, while a killing signal is the bare number. A -1 without an errno name means
    // EAGAIN. Statuses 126 and 127, a shell's answer for a command it could not execute or find,
    // count as not completed, whereas 128 and 193 lie just outside the signal range and do
    // complete.
    const struct {
        const char *text;
        const char *command;
        uint32_t ordinal;
        mcusim::fate_kind kind;
        int value;
        const char *read_back;
        const char *described;
        bool completes;
        int status; // system()'s result
    } cases[] = {
        {"gpio c mcu-download:2:HUP", "gpio c mcu-download", 2, mcusim::FATE_KILLED, SIGHUP,
         "gpio c mcu-download:2:HUP", "killed SIGHUP", false, SIGHUP},
        {"gpio w mcu-reset:*:SIGKILL", "gpio w mcu-reset", 0, mcusim::FATE_KILLED, SIGKILL, "gpio w mcu-reset:*:KILL",
         "killed SIGKILL", false, SIGKILL},
        {"ubus send zrt '{ \"mcu_flash\": 5}':1:127", "ubus send zrt '{ \"mcu_flash\": 5}'", 1, mcusim::FATE_STATUS,
         127, "ubus send zrt '{ \"mcu_flash\": 5}':1:127", "status 127", false, 127 << 8},
        {"gpio w mcu-reset:3:126", "gpio w mcu-reset", 3, mcusim::FATE_STATUS, 126, "gpio w mcu-reset:3:126",
         "status 126", false, 126 << 8},
        {"gpio w mcu-reset:1:0", "gpio w mcu-reset", 1, mcusim::FATE_STATUS, 0, "gpio w mcu-reset:1:0", "status 0",
         true, 0},
        // 129 to 192: a forking shell's report of a command that a signal ended.
        {"gpio w mcu-reset:1:129", "gpio w mcu-reset", 1, mcusim::FATE_STATUS, 129, "gpio w mcu-reset:1:129",
         "status 129", false, 129 << 8},
        {"gpio w mcu-reset:1:192", "gpio w mcu-reset", 1, mcusim::FATE_STATUS, 192, "gpio w mcu-reset:1:192",
         "status 192", false, 192 << 8},
        {"gpio w mcu-reset:1:128", "gpio w mcu-reset", 1, mcusim::FATE_STATUS, 128, "gpio w mcu-reset:1:128",
         "status 128", true, 128 << 8},
        {"gpio w mcu-reset:1:193", "gpio w mcu-reset", 1, mcusim::FATE_STATUS, 193, "gpio w mcu-reset:1:193",
         "status 193", true, 193 << 8},
        {"a:b:1:-1", "a:b", 1, mcusim::FATE_SYSTEM_FAILS, EAGAIN, "a:b:1:-1/EAGAIN", "-1 EAGAIN", false, -1},
        {"a:1:-1/ENOMEM", "a", 1, mcusim::FATE_SYSTEM_FAILS, ENOMEM, "a:1:-1/ENOMEM", "-1 ENOMEM", false, -1},
    };
    for (const auto &c : cases) {
        mcusim::command_fate fate;
        char why[160] = "";
        // An ASSERT, because the checks below read `fate`, which holds nothing meaningful after a
        // refused parse.
        ASSERT_TRUE(mcusim::command_fate_parse(c.text, strlen(c.text), fate, why, sizeof why)) << c.text << ": " << why;
        EXPECT_STREQ(fate.command, c.command) << c.text;
        EXPECT_EQ(fate.ordinal, c.ordinal) << c.text;
        EXPECT_EQ(fate.kind, c.kind) << c.text;
        EXPECT_EQ(fate.value, c.value) << c.text;
        // Room for the longest command plus its colons, a run number of up to ten digits and the
        // fate. The buffer is used again for the description.
        char text[mcusim::FATE_COMMAND_MAX + 64];
        mcusim::command_fate_format(fate, text, sizeof text);
        EXPECT_STREQ(text, c.read_back) << c.text;
        mcusim::command_fate_describe(fate, text, sizeof text);
        EXPECT_STREQ(text, c.described) << c.text;
        EXPECT_EQ(mcusim::command_fate_completes(fate), c.completes) << c.text;
        EXPECT_EQ(mcusim::command_fate_status(fate), c.status) << c.text;
    }
}

TEST(CommandFate, RefusedWithTheReason)
{
    // Run 0 is refused because ordinal 0 already stands for *, and 4294967295 is the largest value
    // the 32-bit ordinal holds. The 256 letters are one past the command's limit of 255. A number
    // too large for an exit status gets its own message, while -2 is refused as no known form, -1
    // being the only negative one.
    const struct {
        std::string text;
        const char *why;
    } cases[] = {
        {"gpio c mcu-download", "'gpio c mcu-download' is not COMMAND:N:FATE"},
        {":1:HUP", "':1:HUP' is not COMMAND:N:FATE"},
        {"gpio:0:HUP", "run '0' is not * or a number from 1 to 4294967295"},
        {"gpio:x:HUP", "run 'x' is not * or a number from 1 to 4294967295"},
        {"gpio:1:HANGUP", "'HANGUP' is not a signal name, an exit status or -1[/ERRNO]"},
        {"gpio:1:", "'' is not a signal name, an exit status or -1[/ERRNO]"},
        {"gpio:1:256", "exit status '256' is not a number from 0 to 255"},
        {"gpio:1:-1/EBOGUS", "unknown errno name 'EBOGUS'"},
        {"gpio:1:-2", "'-2' is not a signal name, an exit status or -1[/ERRNO]"},
        {"gpio\nc:1:HUP", "the command is longer than 255 bytes or spans lines"},
        {std::string(256, 'g') + ":1:HUP", "the command is longer than 255 bytes or spans lines"},
    };
    for (const auto &c : cases) {
        mcusim::command_fate fate;
        char why[160] = "";
        EXPECT_FALSE(mcusim::command_fate_parse(c.text.data(), c.text.size(), fate, why, sizeof why)) << c.text;
        EXPECT_STREQ(why, c.why) << c.text;
    }
}

// A setting is one row: the launcher can take each row, and the library
// reads each variable once (a second row of one variable, as --slow beside
// --fail, leaves it to the first).
TEST(SettingsTable, EveryRowCanBeTakenAndEachVariableIsReadOnce)
{
    // The board's own rows and the models' options go into one list, so that names and variables
    // are checked across both. The flag records where a row came from, for comparison with
    // is_model_setting() below.
    std::vector<std::pair<const mcusim::board_setting *, bool>> rows; // and whether it is a model's
    for (const mcusim::board_setting &row : mcusim::board_settings())
        rows.emplace_back(&row, false);
    for (const mcusim::mcu_model *m : mcusim::mcu_models())
        for (unsigned i = 0; i < m->option_count; ++i)
            rows.emplace_back(&m->options[i], true);
    std::map<std::string, unsigned> readers;
    for (const auto &[row, a_models] : rows) {
        SCOPED_TRACE(row->name);
        // Compares addresses, not names: if two rows shared a name, the lookup could return only
        // one of them and the other would fail here.
        EXPECT_EQ(mcusim::setting_named(row->name), row);
        EXPECT_EQ(row->arg[0] == '\0', row->kind == mcusim::setting_kind::flag);
        // The launcher acts on these rows itself, so they have neither a variable to pass on nor a
        // function to apply it.
        if (row->kind == mcusim::setting_kind::launcher) {
            EXPECT_EQ(row->env, nullptr);
            EXPECT_EQ(row->apply, nullptr);
        } else {
            // An ASSERT, since a null `env` would be turned into a std::string and used as a map
            // key just below.
            ASSERT_NE(row->env, nullptr);
            EXPECT_EQ(std::string(row->env).rfind("MCUSIM_", 0), 0u);
            EXPECT_EQ(row->to_setting != nullptr, row->kind == mcusim::setting_kind::value);
            // Adds one only for a row that applies its variable. Two rows may share a variable if
            // just one has `apply`; if both had it, the count would be 2 and fail the check at the
            // end.
            readers[row->env] += row->apply != nullptr;
        }
        // An implied option is switched on without a value, so it must exist and be either a flag
        // or an option that can stand alone.
        if (row->implies) {
            const mcusim::board_setting *implied = mcusim::setting_named(row->implies);
            ASSERT_NE(implied, nullptr);
            // It is taken bare.
            EXPECT_TRUE(implied->kind == mcusim::setting_kind::flag || implied->value_optional);
        }
        if (row->value_optional) {
            ASSERT_EQ(row->kind, mcusim::setting_kind::value);
            char out[64];
            // An option given bare arrives as an empty text, which the conversion has to accept.
            EXPECT_TRUE(row->to_setting("", {false, nullptr, 0, 0}, out, sizeof out)) << out;
        }
        EXPECT_EQ(mcusim::is_model_setting(*row), a_models);
        if (a_models) {
            EXPECT_TRUE(row->for_mcus && row->kind == mcusim::setting_kind::value);
        }
    }
    // Checked after all rows are counted, since rows sharing a variable may be far apart. Zero
    // passes here: the limit is on double reading only.
    for (const auto &[env, count] : readers)
        EXPECT_LE(count, 1u) << env;
}

} // namespace
