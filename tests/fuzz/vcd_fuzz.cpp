// SPDX-License-Identifier: MIT
// The VCD check over arbitrary text: it refuses with "capture:LINE: ..."
// or accepts only a VCD that declares SCL and SDA and whose times stay
// within what sigrok-cli is given to decode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture_fuzz_check.h"

#include "trace/vcd_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        mcutrace::vcd_check(text, CAPTURE_NAME);
        FUZZ_CHECK(text.find("SCL") != std::string_view::npos && text.find("SDA") != std::string_view::npos);
        FUZZ_CHECK(text.find("$enddefinitions") != std::string_view::npos);
    } catch (const mcutrace::capture_error &e) {
        FUZZ_CHECK(capture_refusal_well_formed(e.what()));
    }
    return 0;
}
