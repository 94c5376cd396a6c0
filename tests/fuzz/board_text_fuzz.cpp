// SPDX-License-Identifier: MIT
// Board-text search over arbitrary file contents, passed through the same
// buffer the tool reads the build-information file into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board_detect.h"
#include "fuzz_check.h"
#include "mcu_types.h"

namespace {

// The board texts in the order they are searched, kept apart from the tool's
// own table so that a reordered or mistyped entry there shows up here.
struct expected_board {
    const char *text;
    int family;
};
constexpr expected_board expected_boards[] = {
    {"board: qe", BOARD_QE},
    {"board: xo", BOARD_XO},
    {"board: vantor", BOARD_XO},
};

bool occurs_in(const uint8_t *bytes, size_t count, const char *text)
{
    const size_t length = strlen(text);
    for (size_t at = 0; at + length <= count; ++at)
        if (memcmp(bytes + at, text, length) == 0)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One read of at most MCU_BUILD_INFO_BUFFER - 1 bytes into a zero-filled buffer.
    // On the heap and of the exact size, so a search past its end is reported.
    char *text = static_cast<char *>(malloc(MCU_BUILD_INFO_BUFFER));
    memset(text, 0, MCU_BUILD_INFO_BUFFER);
    const size_t read = size < MCU_BUILD_INFO_BUFFER - 1 ? size : MCU_BUILD_INFO_BUFFER - 1;
    memcpy(text, data, read);

    const int family = mcu_board_from_text(text);

    // Only what stands before the first zero byte of the window counts.
    const void *zero = memchr(data, 0, read);
    const size_t searched = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - data) : read;
    int expected = BOARD_UNKNOWN;
    for (const expected_board &board : expected_boards) {
        if (occurs_in(data, searched, board.text)) {
            expected = board.family;
            break;
        }
    }
    FUZZ_CHECK(family == expected);

    free(text);
    return 0;
}
