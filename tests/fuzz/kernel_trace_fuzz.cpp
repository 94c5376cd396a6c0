// SPDX-License-Identifier: MIT
// The kernel i2c trace reader over arbitrary text: it refuses with
// "capture:LINE: ..." or reads messages no longer than an I2C message can
// be, at addresses an I2C bus has.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture_fuzz_check.h"

#include "trace/kernel_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        for (const mcutrace::seen_message &m : mcutrace::kernel_trace_parse(text, CAPTURE_NAME)) {
            FUZZ_CHECK(m.msg.address <= mcutrace::I2C_ADDRESS_LIMIT);
            FUZZ_CHECK(m.msg.bytes.size() <= mcutrace::I2C_MESSAGE_LIMIT);
            FUZZ_CHECK(m.t_s >= 0);
        }
    } catch (const mcutrace::capture_error &e) {
        FUZZ_CHECK(capture_refusal_well_formed(e.what()));
    }
    return 0;
}
