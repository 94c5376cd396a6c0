// The register-page boot loader at 0x51: a 64-byte page window, page number,
// checksum and start/stop command registers, boot version; 8 KiB of flash.
#include "boot_loaders.h"
#include "sim_runtime.h"

#include <cstdio>
#include <cstring>

namespace mcusim {
namespace {

// Plays a boot loader that is driven through registers: the first byte of a write sets the
// register pointer, and further bytes go to successive registers. A sender fills the window,
// writes the page number, then the checksum, and finally the start command, upon which commit()
// checks that order and the sum before it copies the window to flash. All progress lives in the
// board state, so it carries over from one transaction to the next.
constexpr uint8_t WINDOW_LAST = 0x3F;
constexpr uint8_t CMD_FU_START = 0x48;      // 1 commits the window, 2 stops
constexpr uint8_t CMD_PAGE_NO = 0x49;
constexpr uint8_t CMD_PAGE_CHSM = 0x4A;     // read: own checksum of the window
constexpr uint8_t CMD_BOOT_VERSION = 0x51;

constexpr uint8_t FU_COMMIT = 1;
constexpr uint8_t FU_STOP = 2;

page_loader_state &qe()
{
    return board().qe;
}

// How many more times the page now being sent gets a wrong checksum.
bool checksum_spoiled(const page_loader_state &s)
{
    const sim_config &cfg = config();
    // Positions count from 1 and advance with each commit command. With position 3 and times 2,
    // the first two checksum reads after the second commit are wrong and the third is right.
    uint32_t position = s.start_commands + 1;
    for (unsigned i = 0; i < cfg.bad_checksum_count; ++i)
        if (cfg.bad_checksums[i].position == position && s.checksum_reads < cfg.bad_checksums[i].times)
            return true;
    return false;
}

void commit()
{
    page_loader_state &s = qe();
    // Whatever the outcome, the sender goes on with its next page.
    ++s.start_commands;
    s.checksum_reads = 0;
    uint8_t own = loader_checksum(s.window, QE_PAGE_SIZE);
    char reason[96] = "";
    if (s.sequence == QE_SEQ_NONE)
        strcpy(reason, "no page number since the last commit");
    else if (s.sequence == QE_SEQ_PAGE_NO)
        strcpy(reason, "no checksum after the page number");
    else if (s.page_no >= QE_PAGE_COUNT)
        snprintf(reason, sizeof reason, "page number out of range");
    else if (s.checksum != own)
        snprintf(reason, sizeof reason, "checksum 0x%02x, window sums to 0x%02x", s.checksum, own);
    // Cleared on refusal too, so every attempt needs a fresh page number and checksum. The window
    // keeps its bytes.
    s.sequence = QE_SEQ_NONE;
    if (reason[0]) {
        queue_event("mcu 0x51 refuse page %u: %s", s.page_no, reason);
        return;
    }
    // The range check above keeps this inside the flash: page 3 goes to offset 192.
    memcpy(s.flash + s.page_no * QE_PAGE_SIZE, s.window, QE_PAGE_SIZE);
    s.page_written[s.page_no] = 1;
    s.committed = 1;
    s.stopped = 0;
    queue_event("mcu 0x51 commit page %u", s.page_no);
}

void write_register(uint8_t reg, uint8_t value)
{
    page_loader_state &s = qe();
    if (reg <= WINDOW_LAST) {
        s.window[reg] = value;
    } else if (reg == CMD_PAGE_NO) {
        s.page_no = value;
        s.sequence = QE_SEQ_PAGE_NO;
    } else if (reg == CMD_PAGE_CHSM) {
        s.checksum = value;
        // A checksum counts only after a page number. Writing the page number again falls back a
        // step and asks for a new checksum.
        if (s.sequence != QE_SEQ_NONE)
            s.sequence = QE_SEQ_CHECKSUM;
    } else if (reg == CMD_FU_START) {
        if (value == FU_COMMIT) {
            commit();
        } else if (value == FU_STOP) {
            s.stopped = 1;
            queue_event("mcu 0x51 stop");
        }
    }
}

uint8_t read_register(uint8_t reg)
{
    page_loader_state &s = qe();
    if (reg == CMD_PAGE_CHSM) {
        uint8_t own = loader_checksum(s.window, QE_PAGE_SIZE);
        bool spoiled = checksum_spoiled(s);
        ++s.checksum_reads;
        // Adding one always gives a different byte, even at 0xFF, which wraps to 0x00.
        return spoiled ? static_cast<uint8_t>(own + 1) : own;
    }
    if (reg == CMD_BOOT_VERSION)
        return config().boot_version;
    return 0x00;
}

} // namespace

void page_loader_write(const uint8_t *data, size_t len)
{
    // An empty write, as SMBus quick sends, has no register byte and leaves the pointer where it
    // was.
    if (len == 0)
        return;
    page_loader_state &s = qe();
    s.pointer = data[0];
    // Writing 0x49, 5, 0x20 thus sets page number 5 and then checksum 0x20.
    for (size_t i = 1; i < len; ++i)
        write_register(s.pointer++, data[i]);
}

// Starts wherever the last write or read left the pointer, so a sender sets it with a one-byte
// write first.
void page_loader_read(uint8_t *buf, size_t len)
{
    page_loader_state &s = qe();
    for (size_t i = 0; i < len; ++i)
        buf[i] = read_register(s.pointer++);
}

} // namespace mcusim
