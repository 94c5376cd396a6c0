// SPDX-License-Identifier: MIT
// The two MCU families as the tests know them, each fact once: the build
// information of the family's boards, the MCU's address, its registers and
// frames (with the tool's names for them), the lines a run leaves, the
// largest image and how to make one, how to set a board up, the model of a
// run, and what of a run's transcript that model speaks of.
// Tests name an MCU or a board only through these.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"

namespace scenario {

// A register of an MCU, with the tool's name for it in its messages.
struct mcu_register {
    uint8_t number;
    const char *label; // "Page Checksum"
};

// What the tests know of the register-page boot loader's protocol.
namespace qe_protocol {
inline constexpr uint8_t WINDOW_END = 0x40; // the registers below it take a page
inline constexpr size_t PAGE = 64;
inline constexpr mcu_register BOOT_VERSION{0x51, "Boot Version"};
inline constexpr mcu_register PAGE_NO{0x49, "Page Number"};
inline constexpr mcu_register PAGE_CHSM{0x4a, "Page Checksum"};
inline constexpr mcu_register FU_START{0x48, "Firmware Upgrade Start"}; // takes COMMIT
inline constexpr mcu_register FU_STOP{0x48, "Firmware Upgrade Stop"};   // the same register, taking STOP
inline constexpr uint8_t COMMIT = 1, STOP = 2;
} // namespace qe_protocol

// ... and of the framed boot loader's.
namespace xo_protocol {
inline constexpr mcu_register VERSION{0x01, "Version"};
inline constexpr uint8_t FRAME_START = 0x12;
inline constexpr uint8_t TRIGGER = 1, DATA = 2, FINISH = 4; // a frame's command, its second byte
inline constexpr size_t HEADER = 6, BLOCK = 56;
// Bytes 2 to 4 of an image, which the tool checks before it sends any.
inline constexpr uint8_t IMAGE_MARK[3] = {0x00, 0x20, 0xC5};
} // namespace xo_protocol

struct family {
    const char *name;                     // "qe", as the names of tests carry it
    std::vector<std::string> board_texts; // of its boards, as the build information has them; the first is its own
    unsigned address;                     // the MCU's
    std::string held;                     // the report's lines while the tool has the MCU in its boot loader
    std::string released;                 // and once the tool has let it go
    size_t image_limit;                   // the largest image the tool sends it
    const char *empty_image;              // the tool's message for an image without a byte (of its path)
    const char *unit_taken;               // the MCU's event for a page or block it takes, up to its number
    const char *update_closed;            // and for the end of an update ({}: the address, in both)
    bytes (*image)(size_t size, uint32_t seed);                   // an image of this size for it
    expected (*run)(const image_file &img, const board_setup &b); // the model of a run
    // The run's transcript in the model's terms.
    std::vector<std::string> (*observed)(const run_result &r, const std::string &image_path);
    // mcusim's options for a setup, beyond the board's text.
    std::vector<std::string> (*setup_options)(const board_setup &b);

    // The address as the transcript and the report write it: "0x51".
    std::string hex() const;
    // `text` with the address where it has {}: "smbus-read {} 0x01" spelled out.
    std::string with_address(std::string text) const;
    // --board TEXT, the build information of its board `which`.
    std::vector<std::string> board(size_t which = 0) const;
    // The board's options and the setup's.
    std::vector<std::string> sim_options(const board_setup &b = {}, size_t which = 0) const;
    // The report's line for the MCU, and the lines it is held to.
    std::string flash(const run_result &r) const;
    std::string untouched() const;
    std::string holds(size_t image_size) const;
    std::string lacks(const std::string &why) const;
    // The tool's words for an image at `path` without a byte, and for one
    // larger than it sends.
    std::string empty(const std::string &path) const;
    std::string too_large(const std::string &path) const;
};

extern const family qe; // the register-page boot loader
extern const family xo; // the framed boot loader
// In the order of the tool's table of families.
inline const family *const families[] = {&qe, &xo};

// The other families' flashes are untouched by a run.
void expect_others_untouched(const run_result &r, const family &f, const std::string &name);

// The test's name for a family parameter, and how gtest shows one: "qe".
std::string family_name(const ::testing::TestParamInfo<const family *> &info);
void PrintTo(const family *f, std::ostream *os);

// The tool's arguments for an image: "-t PATH" in a dry run.
std::vector<std::string> tool_args(const std::string &path, bool test_mode);

} // namespace scenario
