// SPDX-License-Identifier: MIT
// Image header rule and its complaint, over arbitrary first bytes and paths.
//
// Input: the image's first five bytes (zero bytes stand in for a shorter file,
// as in the tool's zero-filled buffer), one byte whose low bit asks for the
// line end, then the path up to the first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "xo_frames.h"
#include "messages.h"

namespace {

// The complaint as the system's users read it: the message's own words
// (tests/support/messages.h), filled in here without printf.
size_t expected_complaint(char *out, const char *path, const uint8_t *head, bool line_end)
{
    const char *const digits = "0123456789abcdef";
    size_t n = 0;
    int byte = 2;
    for (const char *f = messages::XO_HEADER_INVALID; *f; ++f) {
        if (strncmp(f, "%s", 2) == 0) {
            memcpy(out + n, path, strlen(path));
            n += strlen(path);
            ++f;
        } else if (strncmp(f, "%02x", 4) == 0) {
            out[n++] = digits[head[byte] >> 4];
            out[n++] = digits[head[byte] & 0x0F];
            ++byte;
            f += 3;
        } else {
            out[n++] = *f;
        }
    }
    if (line_end)
        out[n++] = '\n';
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly the bytes the rule may look at, so a read beyond them is reported.
    uint8_t *head = static_cast<uint8_t *>(calloc(XO_HEADER_BYTES, 1));
    memcpy(head, data, size < XO_HEADER_BYTES ? size : XO_HEADER_BYTES);
    const bool line_end = size > XO_HEADER_BYTES && (data[XO_HEADER_BYTES] & 1);
    const size_t path_start = size > XO_HEADER_BYTES + 1 ? XO_HEADER_BYTES + 1 : size;
    const char *const path_bytes = reinterpret_cast<const char *>(data) + path_start;
    const size_t path_length = strnlen(path_bytes, size - path_start);
    char *path = static_cast<char *>(malloc(path_length + 1));
    memcpy(path, path_bytes, path_length);
    path[path_length] = '\0';

    const bool ok = xo_image_header_ok(head);
    FUZZ_CHECK(ok == (memcmp(head + 2, "\x00\x20\xC5", 3) == 0));

    // Bytes 0 and 1 are free.
    uint8_t *other = static_cast<uint8_t *>(malloc(XO_HEADER_BYTES));
    memcpy(other, head, XO_HEADER_BYTES);
    other[0] = static_cast<uint8_t>(~other[0]);
    other[1] = static_cast<uint8_t>(other[1] + 0x5A);
    FUZZ_CHECK(xo_image_header_ok(other) == ok);
    free(other);

    // The complaint goes to stderr; catch it in memory for the time of the call
    // (glibc's stderr is an assignable FILE *; sanitizer and libFuzzer reports
    // use their own handles and still reach the terminal).
    char *caught = nullptr;
    size_t caught_size = 0;
    FILE *memory = open_memstream(&caught, &caught_size);
    FILE *const saved_stderr = stderr;
    stderr = memory;
    xo_report_bad_header(path, head, line_end);
    stderr = saved_stderr;
    fclose(memory);

    char *expected = static_cast<char *>(malloc(path_length + 128));
    const size_t expected_size = expected_complaint(expected, path, head, line_end);
    FUZZ_CHECK(caught_size == expected_size && memcmp(caught, expected, expected_size) == 0);

    free(expected);
    free(caught);
    free(path);
    free(head);
    return 0;
}
