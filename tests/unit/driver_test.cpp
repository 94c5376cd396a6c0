// SPDX-License-Identifier: MIT
// Board-text search and command-line outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_detect.h"
#include "cmdline.h"
#include "family.h"
#include "mcu_types.h"

// Checks two decisions made from text: which board family a board description names, and what a
// list of arguments asks the tool to do. Both are tables run through one loop, and each failure
// prints its input. The board texts come from the scenario families, so the rows follow those
// definitions. The command-line rows go through a helper that builds an argv like the one main
// gets.
TEST(BoardText, FirstTextInTableOrderWins)
{
    const std::string qe = scenario::qe.board_texts[0], xo = scenario::xo.board_texts[0];
    const std::string vantor = scenario::xo.board_texts[1];
    // Where a text stands in the input does not matter: the second row has the xo text first and
    // still gives BOARD_QE.
    const struct { std::string text; int family; } cases[] = {
        {qe, BOARD_QE},
        {xo + "\n" + qe + "\n", BOARD_QE},
        {qe + " " + xo, BOARD_QE},
        {xo, BOARD_XO},
        {vantor, BOARD_XO},
        {"model=1 " + vantor + "X", BOARD_XO}, // a plain substring, not a field
        {"x" + xo + "2", BOARD_XO},
        {"", BOARD_UNKNOWN},
        {"board:qe board: QE Board: xo board:  xo", BOARD_UNKNOWN}, // near misses, no board's text
    };
    for (const auto &c : cases)
        EXPECT_EQ(mcu_board_from_text(c.text.c_str()), c.family) << c.text;
}

namespace {

// Puts the program name at index 0, so the arguments under test start at index 1 as they do in
// main.
mcu_cmdline parse(std::vector<std::string> args)
{
    // The storage is static because the result hands back char pointers that the test reads after
    // this function returns. The next call replaces the strings, so a result is good only until
    // then.
    static std::vector<std::string> storage;
    storage = std::move(args);
    storage.insert(storage.begin(), "mcuflash");
    static std::vector<char *> argv;
    argv.clear();
    // Pointers are taken only after the insert above, which moves the strings and may reallocate
    // the vector.
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    // C and C++ promise main a null argv[argc]; argc comes from storage, so the null is not
    // counted.
    argv.push_back(nullptr);
    return mcu_parse_cmdline(static_cast<int>(storage.size()), argv.data());
}

} // namespace

TEST(CommandLine, Outcomes)
{
    using k = mcu_cmdline;
    // After the image, other arguments are ignored, even --help, but -t or --test there turns the
    // run into USAGE. Before the image, one test option is accepted and a second one is an unknown
    // argument. test_mode keeps what was read before the outcome was settled, so it is true for
    // "-t", "mcu.bin", "-t".
    const struct {
        std::vector<std::string> args;
        mcu_cmdline::outcome_kind outcome;
        bool test_mode;
        const char *value; // image or unknown argument
    } cases[] = {
        {{}, k::USAGE, false, nullptr},
        {{"mcu.bin"}, k::RUN, false, "mcu.bin"},
        {{"-t", "mcu.bin"}, k::RUN, true, "mcu.bin"},
        {{"--test", "mcu.bin", "extra", "-x"}, k::RUN, true, "mcu.bin"},
        // A test option after the image: whoever wrote it wanted a dry run.
        {{"mcu.bin", "-t"}, k::USAGE, false, nullptr},
        {{"mcu.bin", "extra", "--test"}, k::USAGE, false, nullptr},
        {{"-t", "mcu.bin", "-t"}, k::USAGE, true, nullptr},
        {{"mcu.bin", "-T", "--testing", "-tt", "--help"}, k::RUN, false, "mcu.bin"},
        {{"mcu.bin", "mcu.bin"}, k::RUN, false, "mcu.bin"},
        {{"-t"}, k::USAGE, true, nullptr},
        {{"--test"}, k::USAGE, true, nullptr},
        {{"-h"}, k::USAGE, false, nullptr},
        {{"--help", "mcu.bin"}, k::USAGE, false, nullptr},
        {{"-t", "-h"}, k::USAGE, true, nullptr},
        {{"-t", "--test"}, k::UNKNOWN_ARGUMENT, true, "--test"},
        {{"-"}, k::UNKNOWN_ARGUMENT, false, "-"},
        {{"--testing", "mcu.bin"}, k::UNKNOWN_ARGUMENT, false, "--testing"},
        {{"-T", "mcu.bin"}, k::UNKNOWN_ARGUMENT, false, "-T"},
        {{""}, k::RUN, false, ""},
        {{" -t"}, k::RUN, false, " -t"},
    };
    for (const auto &c : cases) {
        const mcu_cmdline result = parse(c.args);
        std::string shown;
        // The quotes keep an empty argument or a leading space visible in a failure message.
        for (const std::string &arg : c.args)
            shown += "'" + arg + "' ";
        EXPECT_EQ(result.outcome, c.outcome) << shown;
        EXPECT_EQ(result.test_mode, c.test_mode) << shown;
        // For USAGE this reads unknown_arg, which must be null.
        const char *value = c.outcome == k::RUN ? result.image : result.unknown_arg;
        // The row with an empty argument expects an empty string and not null: it counts as an
        // image name.
        if (c.value)
            EXPECT_STREQ(value, c.value) << shown;
        else
            EXPECT_EQ(value, nullptr) << shown;
    }
}
