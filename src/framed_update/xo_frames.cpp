// SPDX-License-Identifier: MIT
#include "xo_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "mcu_bus.h"

namespace {

// One frame is one bus transfer; a short write is not detected.
ssize_t write_frame(const uint8_t *frame, size_t size)
{
    const ssize_t result = write(i2c_fd, frame, size);
    if (result < 0) {
        const int err = errno;
        fprintf(stderr, "i2c write failed: %s", strerror(err));
    }
    return result;
}

// Both keyed frames are exactly one header long: the four key bytes fill places 2 to 5, where a
// data frame has checksum, length and block number. Test mode prints only `trace`, which keeps the
// key out of the output.
bool send_keyed_frame(uint8_t command, bool test_mode, const char *trace)
{
    uint8_t frame[XO_FRAME_HEADER] = {FRAME_START, command};
    memcpy(frame + 2, upgrade_key.data(), upgrade_key.size());
    if (test_mode) {
        puts(trace);
        return true;
    }
    return write_frame(frame, sizeof frame) >= 0;
}

} // namespace

size_t xo_frame_build(uint8_t *frame, uint8_t block_hi, uint8_t block_lo, uint8_t command, uint8_t checksum,
                      size_t length, const uint8_t *data)
{
    frame[0] = FRAME_START;
    frame[1] = command;
    frame[2] = checksum;
    frame[3] = static_cast<uint8_t>(length);
    frame[4] = block_hi;
    frame[5] = block_lo;
    // With length 0 `data` may be null, which memcpy does not allow even for no bytes.
    if (length)
        memcpy(frame + XO_FRAME_HEADER, data, length);
    return length + XO_FRAME_HEADER;
}

int xo_mcu_block_write(uint8_t block_hi, uint8_t block_lo, uint8_t command, uint8_t checksum, size_t length,
                       const uint8_t *data, bool test_mode)
{
    uint8_t frame[XO_MAX_FRAME];
    // Checked before the frame is built and in test mode too, so a dry run refuses the same blocks
    // as a real one.
    if (length > XO_BLOCK_SIZE) { // would overrun the frame buffer
        errno = EMSGSIZE;
        fprintf(stderr, "i2c write failed: %s", strerror(EMSGSIZE));
        return -1;
    }
    const size_t size = xo_frame_build(frame, block_hi, block_lo, command, checksum, length, data);

    if (test_mode) {
        printf("xo_mcu_block_write (%zu, %zu):", length, size);
        for (size_t i = 0; i < size; ++i)
            printf(" 0x%02x", frame[i]);
        puts("");
        return 1;
    }
    const ssize_t result = write_frame(frame, size);
    // The byte count is replaced by 1: a full block goes out as 62 bytes and still returns 1, as
    // in test mode.
    return result < 0 ? static_cast<int>(result) : 1;
}

bool xo_mcu_upgrade_trigger(bool test_mode)
{
    return send_keyed_frame(FRAME_CMD_TRIGGER, test_mode, "xo_mcu_upgrade_trigger: (testing)");
}

bool xo_mcu_upgrade_finish(bool test_mode)
{
    return send_keyed_frame(FRAME_CMD_FINISH, test_mode, "xo_mcu_upgrade_finish: (testing)");
}

bool xo_image_header_ok(const uint8_t *head)
{
    // Reads up to head[4], so the caller must hold at least XO_HEADER_BYTES image bytes;
    // load_image tests that first. Bytes 0 and 1 may have any value, hence the XX in the
    // complaint.
    return head[2] == 0x00 && head[3] == 0x20 && head[4] == 0xC5;
}

void xo_report_bad_header(const char *path, const uint8_t *head, bool line_end)
{
    fprintf(stderr, "File %s has invalid bytes - expecting start of file to be: XX:XX:00:20:C5 vs actual: XX:XX:%02x:%02x:%02x%s",
            path, head[2], head[3], head[4], line_end ? "\n" : "");
}
