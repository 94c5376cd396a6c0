// SPDX-License-Identifier: MIT
// The kept board's loader over damaged states: a state it accepts is one
// the board can run and report on, in printable text; one it refuses gets
// a reason.
//
// Input: a byte that says where the rest goes (0: the rest is the whole
// file; 1: over the start of a sound state, its header; 2: over the model
// areas after the header), then those bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"

#include "board/line_rules.h"
#include "board/state.h"
#include "board/verdict.h"

namespace {

bool printable_lines(const char *text)
{
    for (const char *p = text; *p; ++p)
        if ((*p < 0x20 || *p > 0x7E) && *p != '\n')
            return false;
    return true;
}

void report_on(mcusim::board_header &state)
{
    static const uint8_t image[] = {0x10, 0x20, 0x00, 0x20, 0xC5};
    char text[mcusim::FLASH_REPORT_SIZE];
    for (const bool known : {false, true}) {
        mcusim::flash_report(state, {known, image, sizeof image, sizeof image}, text, sizeof text);
        FUZZ_CHECK(printable_lines(text));
    }
    for (const char c : state.lines)
        FUZZ_CHECK(c == mcusim::LINE_NEVER || c == mcusim::LINE_ASSERTED || c == mcusim::LINE_RELEASED);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t full = mcusim::board_state_size();
    // Aligned as a mapping is, and a byte longer than a state, as the
    // launcher reads it.
    std::vector<uint64_t> memory((full + 1) / sizeof(uint64_t) + 1);
    auto *bytes = reinterpret_cast<uint8_t *>(memory.data());
    mcusim::board_state_init(bytes);
    size_t length = full;
    const uint8_t *rest = data + 1;
    const size_t rest_size = size - 1;
    switch (data[0] % 3) {
    case 0:
        length = rest_size < full + 1 ? rest_size : full + 1;
        memcpy(bytes, rest, length);
        break;
    case 1:
        memcpy(bytes, rest, rest_size < full ? rest_size : full);
        break;
    default: {
        const size_t at = sizeof(mcusim::board_header);
        memcpy(bytes + at, rest, rest_size < full - at ? rest_size : full - at);
    }
    }
    char why[192] = "";
    if (!mcusim::board_state_accept(bytes, length, why, sizeof why)) {
        FUZZ_CHECK(why[0] != '\0' && printable_lines(why) && strchr(why, '\n') == nullptr);
        return 0;
    }
    auto &state = *reinterpret_cast<mcusim::board_header *>(bytes);
    FUZZ_CHECK(mcusim::board_state_check(bytes, length) == &state);
    mcusim::board_state_new_run(&state);
    report_on(state);
    // The board runs on from it: a reset pulse in the boot loader, a power cut.
    mcusim::line_command(state, mcusim::LINE_DOWNLOAD, mcusim::LINE_ASSERTED);
    mcusim::line_command(state, mcusim::LINE_RESET, mcusim::LINE_ASSERTED);
    mcusim::line_command(state, mcusim::LINE_RESET, mcusim::LINE_RELEASED);
    report_on(state);
    mcusim::board_power_cut(state);
    report_on(state);
    return 0;
}
