// SPDX-License-Identifier: MIT
// Frame assembly, the block checksum, and how each family cuts an image into
// blocks or pages and reports progress over them.
//
// Input: the four header arguments of a frame (offset 4, offset 5, command,
// offset 2), its data length (0..255), a flag byte, a 16-bit image size, then
// the data bytes (zero bytes stand in for any the input lacks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "mcu_types.h"
#include "qe_registers.h"
#include "xo_frames.h"
#include "xo_blocks.h"

namespace {

// Figures of the two boot loaders, written out rather than taken from the
// tool's constants so that a changed constant shows up here.
constexpr size_t xo_block_bytes = 56;
constexpr size_t xo_block_limit = 585;
constexpr size_t xo_buffer_bytes = 32768;
constexpr size_t qe_page_bytes = 64;
constexpr size_t qe_image_bytes = 8192;
constexpr size_t qe_page_limit = 128;

void check_frame(uint8_t block_hi, uint8_t block_lo, uint8_t command, uint8_t checksum, size_t length,
                 const uint8_t *data)
{
    // Exactly length + 6 bytes, so a byte written past the frame is reported.
    uint8_t *frame = static_cast<uint8_t *>(malloc(length + 6));
    const size_t size = xo_frame_build(frame, block_hi, block_lo, command, checksum, length, data);

    // Read back in frame order: the writer's arguments come in another order.
    FUZZ_CHECK(size == length + 6);
    FUZZ_CHECK(frame[0] == 0x12);
    FUZZ_CHECK(frame[1] == command);
    FUZZ_CHECK(frame[2] == checksum);
    FUZZ_CHECK(frame[3] == length);
    FUZZ_CHECK(frame[4] == block_hi);
    FUZZ_CHECK(frame[5] == block_lo);
    FUZZ_CHECK(length == 0 || memcmp(frame + 6, data, length) == 0);
    free(frame);
}

void check_checksum(const uint8_t *block, size_t size)
{
    uint8_t sum = 0; // wraps at 256 by itself
    for (size_t i = 0; i < size; ++i)
        sum = static_cast<uint8_t>(sum + block[i]);
    const uint8_t expected = sum == 0xFF ? 0x00 : sum;
    FUZZ_CHECK(mcu_checksum({block, size}) == expected);
}

// Every byte the framed loader may take goes out exactly once, in order, and
// each block's checksum window stays inside the image buffer.
void check_blocks(size_t bytes)
{
    const size_t count = xo_block_count(bytes);
    FUZZ_CHECK(count <= xo_block_limit);
    FUZZ_CHECK((count == 0) == (bytes == 0));
    size_t sent = 0;
    for (size_t k = 1; k <= count; ++k) {
        const size_t length = xo_block_length(bytes, k);
        FUZZ_CHECK(length >= 1 && length <= xo_block_bytes);
        FUZZ_CHECK(k == count || length == xo_block_bytes);
        FUZZ_CHECK(xo_block_bytes * k <= xo_buffer_bytes);
        sent += length;
    }
    const size_t limit = xo_block_limit * xo_block_bytes;
    FUZZ_CHECK(sent == (bytes < limit ? bytes : limit));
}

// The pages cover the bytes read, with no page to spare; progress never goes
// back, ends at 100, and each figure is the whole percentage of pages done.
void check_pages(size_t bytes)
{
    const size_t used = bytes < qe_image_bytes ? bytes : qe_image_bytes;
    const size_t pages = qe_page_count(bytes);
    FUZZ_CHECK(pages <= qe_page_limit);
    FUZZ_CHECK(pages * qe_page_bytes >= used);
    FUZZ_CHECK(pages == 0 || (pages - 1) * qe_page_bytes < used);
    if (pages == 0)
        return; // an empty image ends the run before any progress

    long last = -1;
    for (size_t done = 0; done <= pages; ++done) {
        const long percent = qe_progress_percent(done, pages);
        if (done * 100 < pages) {
            FUZZ_CHECK(percent == -1);
            continue;
        }
        FUZZ_CHECK(percent >= 0 && percent <= 100);
        const size_t whole = static_cast<size_t>(percent);
        FUZZ_CHECK(whole * pages <= done * 100 && done * 100 < (whole + 1) * pages);
        FUZZ_CHECK(percent >= last);
        last = percent;
    }
    FUZZ_CHECK(last == 100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t fields = 8;
    uint8_t field[fields] = {};
    memcpy(field, data, size < fields ? size : fields);
    const uint8_t *rest = data + (size < fields ? size : fields);
    const size_t rest_size = size - static_cast<size_t>(rest - data);

    const size_t length = field[4];
    // Exactly the data bytes, so a read past them is reported; with no data
    // the writer may even be handed no buffer at all.
    uint8_t *block = nullptr;
    if (length || !(field[5] & 1)) {
        block = static_cast<uint8_t *>(calloc(length, 1));
        memcpy(block, rest, rest_size < length ? rest_size : length);
    }
    check_frame(field[0], field[1], field[2], field[3], length, block);
    free(block);

    check_checksum(rest, rest_size);

    const size_t bytes = static_cast<size_t>(field[6]) << 8 | field[7];
    check_blocks(bytes);
    check_pages(bytes);
    return 0;
}
