// SPDX-License-Identifier: MIT
#include "family.h"

#include <cstdio>

#include "framed_model.h"
#include "messages.h"
#include "page_model.h"

namespace scenario {

// Holds one constant record of facts and function pointers per family, with methods that turn the
// facts into option lists and expected report lines. For a test, run predicts the outcome,
// observed reduces the real transcript to the same terms, and sim_options gives the simulated
// board the matching setup. The framed model in turn reads its address, line states and flash
// texts back from its record, so a changed fact reaches both sides.
const family qe = {
    .name = "qe",
    .board_texts = {"board: qe"},
    .address = 0x51,
    .held = "lines mcu-download=w mcu-watchdog=w mcu-reset=c",
    .released = "lines mcu-download=c mcu-watchdog=c mcu-reset=c",
    .image_limit = page_model::image_limit,
    .empty_image = messages::IMAGE_READ_ERROR,
    .unit_taken = "mcu {} commit page ",
    .update_closed = "mcu {} stop",
    .image = random_bytes,
    .run = page_model::qe_run,
    .observed = [](const run_result &r, const std::string &) { return page_model::observed(r); },
    .setup_options = page_model::setup_options,
};

// Board index 1 selects the second text. The watchdog stays "-" in both line states because this
// family's update never drives it.
const family xo = {
    .name = "xo",
    .board_texts = {"board: xo", "board: vantor"},
    .address = 0x50,
    .held = "lines mcu-download=w mcu-watchdog=- mcu-reset=-",
    .released = "lines mcu-download=c mcu-watchdog=- mcu-reset=c",
    .image_limit = framed_model::max_image,
    .empty_image = messages::XO_IMAGE_INVALID,
    .unit_taken = "mcu {} block ",
    .update_closed = "mcu {} finish",
    .image = xo_image,
    .run = framed_model::xo_run,
    .observed = framed_model::observed,
    .setup_options = framed_model::setup_options,
};

std::string family::hex() const
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", address);
    return text;
}

std::string family::with_address(std::string text) const
{
    // The search resumes at the inserted address, which holds no braces, so the loop ends. "mcu {}
    // stop" becomes "mcu 0x51 stop" for qe.
    for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at))
        text.replace(at, 2, hex());
    return text;
}

std::vector<std::string> family::board(size_t which) const
{
    // at() throws for an index the family has no board for.
    return {"--board", board_texts.at(which) + "\n"};
}

std::vector<std::string> family::sim_options(const board_setup &b, size_t which) const
{
    return with(board(which), setup_options(b));
}

std::string family::flash(const run_result &r) const
{
    return r.flash(hex());
}

std::string family::untouched() const
{
    return "flash " + hex() + " untouched";
}

std::string family::holds(size_t image_size) const
{
    return "flash " + hex() + " holds image (" + std::to_string(image_size) + " bytes)";
}

std::string family::lacks(const std::string &why) const
{
    return "flash " + hex() + " lacks image: " + why;
}

std::string family::empty(const std::string &path) const
{
    std::string words = empty_image; // its one "%s" is the path
    // replace() throws if the message has no "%s", so each family's message must keep one.
    return words.replace(words.find("%s"), 2, path);
}

std::string family::too_large(const std::string &path) const
{
    return messages::say(messages::IMAGE_TOO_LARGE, path.c_str(), image_limit);
}

void expect_others_untouched(const run_result &r, const family &f, const std::string &name)
{
    for (const family *other : families) {
        // Compares addresses, so f must be qe or xo itself; with a copy, the family under test
        // would be checked as untouched too.
        if (other != &f) {
            EXPECT_EQ(other->flash(r), other->untouched()) << name;
        }
    }
}

std::string family_name(const ::testing::TestParamInfo<const family *> &info)
{
    return info.param->name;
}

// gtest finds this through the namespace of family, so it must stay in scenario; otherwise a
// pointer value would be printed.
void PrintTo(const family *f, std::ostream *os)
{
    *os << f->name;
}

std::vector<std::string> tool_args(const std::string &path, bool test_mode)
{
    return test_mode ? std::vector<std::string>{"-t", path} : std::vector<std::string>{path};
}

} // namespace scenario
