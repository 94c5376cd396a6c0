// SPDX-License-Identifier: MIT
// The sigrok session check over arbitrary bytes: it refuses with
// "capture: ..." or accepts an archive with a metadata member.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture_fuzz_check.h"

#include "trace/session_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    try {
        mcutrace::session_check(bytes, CAPTURE_NAME);
        FUZZ_CHECK(bytes.find("metadata") != std::string_view::npos);
    } catch (const mcutrace::capture_error &e) {
        FUZZ_CHECK(capture_refusal_well_formed(e.what()));
    }
    return 0;
}
