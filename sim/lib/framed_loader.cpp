// The framed boot loader at 0x50: trigger, numbered data frames and finish,
// guarded by the upgrade key; a version register; 32 KiB of flash.
#include "boot_loaders.h"
#include "sim_runtime.h"

#include "build_config.h"

#include <cstdio>
#include <cstring>

namespace mcusim {
namespace {

// Plays the boot loader's side of an update: each standalone write is judged as one frame, and an
// accepted one changes the flash and the update state kept in the board. A trigger opens the
// update, data frames must then arrive in block order, and a finish closes it. Refusals are not
// returned to the caller; they are queued as events and, during an update, mark it broken. Reads
// go through a register pointer that a register-select write sets.
constexpr uint8_t FRAME_START = 0x12;
constexpr uint8_t FRAME_CMD_TRIGGER = 1;
constexpr uint8_t FRAME_CMD_DATA = 2;
constexpr uint8_t FRAME_CMD_FINISH = 4;
// Start byte, command, then four bytes: the key in a trigger or finish; checksum, length and a
// two-byte block number in a data frame.
constexpr size_t FRAME_HEADER = 6;
constexpr unsigned DATA_MAX = XO_BLOCK_SIZE;
constexpr uint8_t CMD_VERSION = 0x01;

constexpr uint8_t UPGRADE_KEY[] = {MCU_UPGRADE_KEY_BYTES};
static_assert(sizeof UPGRADE_KEY == 4, "the upgrade key is four bytes");

framed_loader_state &xo()
{
    return board().xo;
}

bool key_matches(const uint8_t *frame)
{
    // Reads bytes 2 to 5, so callers check the frame's length first.
    return memcmp(frame + 2, UPGRADE_KEY, sizeof UPGRADE_KEY) == 0;
}

// Checks a frame; fills reason when the loader turns it down.
void take_frame(const uint8_t *f, size_t len, char *reason, size_t size)
{
    framed_loader_state &s = xo();
    if (len < 2) {
        snprintf(reason, size, "frame of %zu bytes", len);
        return;
    }
    if (f[0] != FRAME_START) {
        snprintf(reason, size, "lead byte 0x%02x", f[0]);
        return;
    }
    switch (f[1]) {
    case FRAME_CMD_TRIGGER:
        if (len != FRAME_HEADER)
            snprintf(reason, size, "trigger frame of %zu bytes", len);
        else if (!key_matches(f))
            snprintf(reason, size, "trigger with a wrong key");
        else {
            s.update_mode = 1;
            s.triggered = 1;
            s.finished = 0;
            s.broken = 0;
            // Numbering restarts at 1 even if an update was under way. The flash and the
            // block_written marks are left as they are.
            s.expected = 1;
            queue_event("mcu 0x50 trigger");
        }
        return;
    case FRAME_CMD_DATA: {
        if (!s.update_mode) {
            snprintf(reason, size, "data frame outside update mode");
            return;
        }
        if (len < FRAME_HEADER) {
            snprintf(reason, size, "data frame of %zu bytes", len);
            return;
        }
        unsigned data_len = f[3];
        // High byte first: 0x01 0x02 is block 258.
        unsigned block = static_cast<unsigned>(f[4]) << 8 | f[5];
        if (data_len < 1 || data_len > DATA_MAX) {
            snprintf(reason, size, "data length %u", data_len);
            return;
        }
        // Must come before the checksum, which reads data_len bytes after the header. A full block
        // of 56 makes a frame of 62 bytes.
        if (len != data_len + FRAME_HEADER) {
            snprintf(reason, size, "data frame of %zu bytes for length %u", len, data_len);
            return;
        }
        // Covers the data alone, not the header. A sum of 0xFF is expected as 0x00, so a single
        // data byte 0xFF needs checksum 0x00.
        uint8_t own = loader_checksum(f + FRAME_HEADER, data_len);
        if (f[2] != own) {
            snprintf(reason, size, "block checksum 0x%02x, data sums to 0x%02x", f[2], own);
            return;
        }
        // Neither gaps nor repeats pass: after block 3 only block 4 is taken. As expected starts
        // at 1, block 0 is refused here and block - 1 below cannot wrap.
        if (block != s.expected) {
            snprintf(reason, size, "block %u, expected %u", block, s.expected);
            return;
        }
        size_t offset = static_cast<size_t>(block - 1) * XO_BLOCK_SIZE;
        // The last block, 586, starts at 585 * 56 = 32760 and so has room for 8 bytes only.
        if (block > XO_BLOCK_LIMIT || offset + data_len > XO_FLASH_SIZE) {
            snprintf(reason, size, "block %u beyond the flash", block);
            return;
        }
        memcpy(s.flash + offset, f + FRAME_HEADER, data_len);
        s.block_written[block] = 1;
        s.expected = static_cast<uint16_t>(block + 1);
        queue_event("mcu 0x50 block %u %u", block, data_len);
        return;
    }
    case FRAME_CMD_FINISH:
        if (len != FRAME_HEADER)
            snprintf(reason, size, "finish frame of %zu bytes", len);
        else if (!key_matches(f))
            snprintf(reason, size, "finish with a wrong key");
        else if (!s.update_mode)
            snprintf(reason, size, "finish outside update mode");
        else {
            // Earlier refusals do not prevent a finish; broken keeps its value until the next
            // trigger.
            s.update_mode = 0;
            s.finished = 1;
            queue_event("mcu 0x50 finish");
        }
        return;
    default:
        snprintf(reason, size, "unknown command 0x%02x", f[1]);
        return;
    }
}

uint8_t read_register(uint8_t reg)
{
    if (reg != CMD_VERSION)
        return 0x00;
    const sim_config &cfg = config();
    framed_loader_state &s = xo();
    // Each read takes the next configured version and the last one repeats: with three, successive
    // reads use indexes 0, 1, 2, 2. Needs version_count to be at least 1, or the subtraction
    // wraps.
    uint32_t index = s.version_reads < cfg.version_count ? s.version_reads : cfg.version_count - 1;
    ++s.version_reads;
    return cfg.versions[index];
}

} // namespace

void framed_loader_write(const uint8_t *data, size_t len, bool register_select)
{
    framed_loader_state &s = xo();
    if (register_select) {
        if (len > 0)
            s.pointer = data[0];
        return;
    }
    if (len == 0)
        return; // address only: no frame
    // An empty reason means accepted, so each refusal in take_frame has to write some text.
    char reason[96] = "";
    take_frame(data, len, reason, sizeof reason);
    if (!reason[0])
        return;
    // The loader judges a frame only after its last byte: the bus saw no error.
    if (s.update_mode)
        s.broken = 1;
    // The expected block number is unchanged by a refusal, so the sender can send the same block
    // again.
    queue_event("mcu 0x50 refuse: %s", reason);
}

void framed_loader_read(uint8_t *buf, size_t len)
{
    framed_loader_state &s = xo();
    // The pointer moves on with each byte, wraps from 255 to 0 and is kept for the next read.
    // Three bytes from register 1 use up one version and then give two zeros.
    for (size_t i = 0; i < len; ++i)
        buf[i] = read_register(s.pointer++);
}

} // namespace mcusim
