// SPDX-License-Identifier: MIT
// The register-page boot loader at 0x51: a 64-byte page window, page number,
// checksum and start/stop command registers, boot version; 8 KiB of flash.
// Registers are written as [register, byte...], the bytes going to
// successive registers; a read returns successive registers from the
// register pointer.
#include "verdict_parts.h"

#include "board/mcu_model.h"
#include "board/parse.h"
#include "board/settings.h"
#include "board/transcript.h"
#include "shared/sim_names.h"

#include <cstdio>
#include <cstring>

namespace mcusim {
namespace {

// Simulates a boot loader that takes its flash one page at a time over I2C, and judges afterwards
// whether that flash holds an image. Written bytes gather in a window; a page number, then its
// checksum, then the commit value make commit() copy the window to flash, and judge() also wants a
// stop after the last commit. The registers live in page_ram and are lost on reset, while the rest
// of page_state stays. Options go through a *_setting function, which checks and rewrites the
// text, and an apply_* function, which parses text into g_settings for the read path. describe()
// works from the messages alone.
constexpr uint8_t ADDRESS = 0x51;
constexpr unsigned FLASH_SIZE = 8192;
constexpr unsigned PAGE_SIZE = 64;
constexpr unsigned PAGE_COUNT = FLASH_SIZE / PAGE_SIZE;

// Has to stay PAGE_SIZE - 1: write_register has no other bound on its index into the window.
constexpr uint8_t WINDOW_LAST = 0x3F;
constexpr uint8_t CMD_FU_START = 0x48; // 1 commits the window, 2 stops
constexpr uint8_t CMD_PAGE_NO = 0x49;
constexpr uint8_t CMD_PAGE_CHSM = 0x4A; // read: own checksum of the window
constexpr uint8_t CMD_BOOT_VERSION = 0x51;
constexpr uint8_t FU_COMMIT = 1;
constexpr uint8_t FU_STOP = 2;

// The registers and commands as a protocol decoder names them (the words
// are the tool's own for them).
constexpr protocol_constant constants[] = {
    {"ADDRESS", ADDRESS, "register-page boot loader"},
    {"WINDOW_SIZE", WINDOW_LAST + 1, "the page window, registers 0x00 up"},
    {"REG_START", CMD_FU_START, "Firmware Upgrade Start"},
    {"REG_PAGE_NO", CMD_PAGE_NO, "Page Number"},
    {"REG_CHECKSUM", CMD_PAGE_CHSM, "Page Checksum"},
    {"REG_BOOT_VERSION", CMD_BOOT_VERSION, "Boot Version"},
    {"START_COMMIT", FU_COMMIT, "Firmware Upgrade Start"},
    {"START_STOP", FU_STOP, "Firmware Upgrade Stop"},
};

constexpr unsigned MAX_BAD_CHECKSUMS = 32;

// Order of the commit registers since the last start command.
enum commit_step : uint8_t { STEP_NONE, STEP_PAGE_NO, STEP_CHECKSUM };

// The registers: a reset loses them.
struct page_ram {
    uint8_t window[PAGE_SIZE];
    // Moves on by one for each data byte written or read, and wraps from 0xFF to 0x00.
    uint8_t pointer;  // register pointer for reads
    uint8_t page_no;  // last byte written to CMD_PAGE_NO
    uint8_t checksum; // last byte written to CMD_PAGE_CHSM
    uint8_t step;     // commit_step
    uint32_t start_commands; // start commands seen; the page being sent is this + 1
    uint32_t checksum_reads; // CMD_PAGE_CHSM reads while sending that page
};

// What lies outside `ram` outlasts reset(), so committed pages and an accepted stop still count
// afterwards. The callbacks get the state as an untyped area of state_size bytes and cast it to
// this type.
struct page_state {
    uint8_t flash[FLASH_SIZE];
    uint8_t page_written[PAGE_COUNT];
    uint8_t stopped;   // stop command accepted, no commit since
    uint8_t committed; // at least one page committed
    // Goes up again when the same page is committed twice, where page_written just stays 1.
    uint32_t writes;   // pages committed
    page_ram ram;
};

struct page_settings {
    uint8_t boot_version;
    // The Nth page sent (counted from 1) is answered a wrong checksum `times` times.
    struct { uint32_t position, times; } bad[MAX_BAD_CHECKSUMS];
    unsigned bad_count;
};

// Kept outside page_state, so neither power_on nor reset touches it. Without options the boot
// version is 1 and no checksum is spoiled.
constinit page_settings g_settings{1, {}, 0};

page_state &state_of(void *area)
{
    return *static_cast<page_state *>(area);
}

// Has to be asked before the current read is counted. With the entry 3:2, two start commands have
// been seen when the third page is being sent, so reads 0 and 1 of its checksum are spoiled and
// the next one is right.
bool checksum_spoiled(const page_state &s)
{
    const uint32_t position = s.ram.start_commands + 1;
    for (unsigned i = 0; i < g_settings.bad_count; ++i)
        if (g_settings.bad[i].position == position && s.ram.checksum_reads < g_settings.bad[i].times)
            return true;
    return false;
}

// Ends one page's sequence, either by storing the window or by reporting why it was refused. A
// refused commit leaves the flash, its flags and `stopped` as they were.
void commit(page_state &s)
{
    // Whatever the outcome, the sender goes on with its next page.
    ++s.ram.start_commands;
    s.ram.checksum_reads = 0;
    // Summed at commit time, so the checksum the sender wrote is compared with the window as it
    // stands now, not as it was when the checksum was written.
    const uint8_t own = loader_checksum(s.ram.window, PAGE_SIZE);
    // Prepared as a refusal from the start; the checks below fill in a reason, and a reason still
    // empty after them means the page is accepted.
    mcu_event e{ADDRESS, mcu_event_kind::unit_refused, s.ram.page_no, 0, ""};
    if (s.ram.step == STEP_NONE)
        strcpy(e.reason, "no page number since the last commit");
    else if (s.ram.step == STEP_PAGE_NO)
        strcpy(e.reason, "no checksum after the page number");
    else if (s.ram.page_no >= PAGE_COUNT)
        strcpy(e.reason, "page number out of range");
    else if (s.ram.checksum != own)
        snprintf(e.reason, sizeof e.reason, "checksum 0x%02x, window sums to 0x%02x", s.ram.checksum, own);
    // Cleared only after the checks have read it, and for both outcomes: a retry must write page
    // number and checksum again, though the window keeps its bytes.
    s.ram.step = STEP_NONE;
    if (e.reason[0]) {
        model_event(e);
        return;
    }
    // The range check above keeps this inside the flash: page_no can be up to 255, but the last
    // page let through is 127, which fills bytes 8128 to 8191.
    memcpy(s.flash + s.ram.page_no * PAGE_SIZE, s.ram.window, PAGE_SIZE);
    s.page_written[s.ram.page_no] = 1;
    s.committed = 1;
    ++s.writes;
    // A new page reopens the update, so an earlier stop no longer satisfies judge().
    s.stopped = 0;
    model_event({ADDRESS, mcu_event_kind::unit_taken, s.ram.page_no, PAGE_SIZE, ""});
}

// Registers not named here, and start values other than commit and stop, are ignored without an
// event.
void write_register(page_state &s, uint8_t reg, uint8_t value)
{
    if (reg <= WINDOW_LAST) {
        s.ram.window[reg] = value;
    } else if (reg == CMD_PAGE_NO) {
        s.ram.page_no = value;
        // Writing the page number again takes the sequence back to this step, so a checksum
        // written before it no longer counts.
        s.ram.step = STEP_PAGE_NO;
    } else if (reg == CMD_PAGE_CHSM) {
        s.ram.checksum = value;
        // A checksum with no page number before it is stored but does not advance the sequence, so
        // the order number, checksum, commit is enforced.
        if (s.ram.step != STEP_NONE)
            s.ram.step = STEP_CHECKSUM;
    } else if (reg == CMD_FU_START) {
        if (value == FU_COMMIT) {
            commit(s);
        } else if (value == FU_STOP) {
            s.stopped = 1;
            model_event({ADDRESS, mcu_event_kind::update_closed, -1, 0, ""});
        }
    }
}

// Reading the checksum has a side effect: it uses up one of the wrong answers set for this page.
// Window registers read as 0x00, like the others not handled here.
uint8_t read_register(page_state &s, uint8_t reg)
{
    if (reg == CMD_PAGE_CHSM) {
        const uint8_t own = loader_checksum(s.ram.window, PAGE_SIZE);
        const bool spoiled = checksum_spoiled(s);
        ++s.ram.checksum_reads;
        // loader_checksum returns at most 0xFE, so adding 1 cannot wrap and the answer always
        // differs from the right one.
        return spoiled ? static_cast<uint8_t>(own + 1) : own;
    }
    if (reg == CMD_BOOT_VERSION)
        return g_settings.boot_version;
    return 0x00;
}

void power_on(void *area)
{
    memset(state_of(area).flash, 0xFF, FLASH_SIZE); // erased flash
}

// Clearing start_commands restarts the count of pages sent, so a bad-checksum entry for position 1
// applies again to the first page after a reset.
void reset(void *area)
{
    memset(&state_of(area).ram, 0, sizeof(page_ram));
}

uint32_t flash_writes(const void *area)
{
    return static_cast<const page_state *>(area)->writes;
}

const uint8_t *flash_bytes(const void *area)
{
    return static_cast<const page_state *>(area)->flash;
}

// A one-byte message only sets the register pointer, which is how a read picks its register.
// Longer ones run on: [0x49, 5, 0xC0] writes page number 5 and then checksum 0xC0 to 0x4A.
void write(void *area, const uint8_t *data, size_t len, bool)
{
    if (len == 0)
        return;
    page_state &s = state_of(area);
    s.ram.pointer = data[0];
    for (size_t i = 1; i < len; ++i)
        write_register(s, s.ram.pointer++, data[i]);
}

// Continues from wherever the pointer was left. Two bytes read from 0x4A give the checksum and
// then 0x00 from 0x4B, so reading the checksum again needs the pointer set again.
void read(void *area, uint8_t *buf, size_t len)
{
    page_state &s = state_of(area);
    for (size_t i = 0; i < len; ++i)
        buf[i] = read_register(s, s.ram.pointer++);
}

// The page window is written two bytes a message, like the command
// registers, but counts as raw writes.
unsigned classify_write(const uint8_t *data, size_t len, fault_probe *probes)
{
    // The test is for exactly one value byte: a longer message that begins at a command register
    // counts as raw too.
    probes[0] = {len == 2 && data[0] > WINDOW_LAST ? FAULT_WRITE : FAULT_RAW, data[0]};
    return 1;
}

void event_words(const mcu_event &e, char *out, size_t size)
{
    switch (e.kind) {
    case mcu_event_kind::unit_taken: snprintf(out, size, "commit page %d", e.unit); break;
    case mcu_event_kind::unit_refused: snprintf(out, size, "refuse page %d: %s", e.unit, e.reason); break;
    case mcu_event_kind::update_opened: snprintf(out, size, "start"); break;
    case mcu_event_kind::update_closed: snprintf(out, size, "stop"); break;
    }
}

// What a transfer is to a reader of the trace: the boot-version read, a
// page's window writes, its checksum read back, its number, checksum and
// commit, and the stop.
void describe(const i2c_message *msgs, unsigned count, bool ok, transfer_step &out)
{
    // The shape of a register read: a one-byte write that sets the pointer, then a read in the
    // same transfer.
    const bool register_read = count == 2 && !(msgs[0].flags & I2C_MESSAGE_READ) && msgs[0].len == 1 &&
                               (msgs[1].flags & I2C_MESSAGE_READ);
    if (register_read) {
        // -1 stands for no usable answer, either because the transfer failed or because it did not
        // read exactly one byte. The formats below then leave the number out.
        const int value = ok && msgs[1].len == 1 ? msgs[1].buf[0] : -1;
        if (msgs[0].buf[0] == CMD_BOOT_VERSION) {
            out.role = step_role::single;
            out.kind = "boot-version";
            out.fails_flash = true;
            snprintf(out.label, sizeof out.label, value < 0 ? "boot version" : "boot version %d", value);
            snprintf(out.about, sizeof out.about, value < 0 ? "boot-version read" : "boot-version read: %d", value);
            snprintf(out.place, sizeof out.place, "boot-version read");
        } else if (msgs[0].buf[0] == CMD_PAGE_CHSM) {
            out.role = step_role::unit_check;
            out.value = value;
            out.part = "checksum read-back";
            snprintf(out.place, sizeof out.place, "%s", out.part);
        }
        return;
    }
    // Everything else the sender does is a two-byte register write.
    if (count != 1 || (msgs[0].flags & I2C_MESSAGE_READ) || msgs[0].len != 2)
        return;
    const uint8_t reg = msgs[0].buf[0], value = msgs[0].buf[1];
    if (reg <= WINDOW_LAST) {
        out.role = step_role::unit_data;
        out.part = "page data";
        // Points into the message's own buffer rather than at a copy, so it is valid only as long
        // as that buffer.
        out.data = msgs[0].buf + 1;
        out.data_len = 1;
        snprintf(out.place, sizeof out.place, "window byte 0x%02x", reg);
    } else if (reg == CMD_PAGE_NO) {
        out.role = step_role::unit_commit;
        out.part = "page number";
        out.number = value;
    } else if (reg == CMD_PAGE_CHSM) {
        out.role = step_role::unit_commit;
        out.part = "checksum";
    } else if (reg == CMD_FU_START && value == FU_COMMIT) {
        out.role = step_role::unit_commit;
        out.part = "commit";
        // The commit is the last transfer of a page; the page number and checksum before it leave
        // this unset.
        out.closes = true;
    } else if (reg == CMD_FU_START && value == FU_STOP) {
        out.role = step_role::single;
        out.kind = "stop";
        out.command = true;
        out.fails_flash = true;
        snprintf(out.label, sizeof out.label, "stop");
        snprintf(out.about, sizeof out.about, "stop command");
        snprintf(out.place, sizeof out.place, "stop command");
    }
    if (out.role == step_role::unit_commit)
        snprintf(out.place, sizeof out.place, "%s", out.part);
}

// `last_first` has to agree with the sending order bad_checksum_setting assumes, and flash_holds
// uses it to choose which missing page to name.
constexpr flash_face face = {
    .unit = "page", .unit_step = "page", .unit_bytes = PAGE_SIZE, .unit_limit = PAGE_COUNT, .first_unit = 0,
    .last_first = true, .taken = "verified and committed", .taken_word = "verified",
    .taken_step = ", committed",
    .unchecked = "checksum read back wrong", .uncommitted = "not committed", .commands = "stop command",
    .checksum = loader_checksum, .describe = describe,
};

// Gives the first reason that applies, in the order: image missing from flash, padding, stop,
// `not_held`. The written ranges are filled in before any return, so they are there for every
// outcome; an untouched flash leaves the kind as it was passed in.
void judge(const void *area, const launch_image &image, const char *not_held, flash_verdict &v)
{
    const page_state &s = *static_cast<const page_state *>(area);
    v.written = {};
    v.written.touched = s.committed || s.stopped;
    v.written.unit = "page";
    v.written.closing = "stop";
    v.written.closed = s.stopped;
    written_ranges(v.written, s.page_written, 0, PAGE_COUNT - 1);
    if (!v.written.touched)
        return;
    if (!image.known) {
        v.kind = flash_kind::written;
        return;
    }
    if (!flash_holds({s.flash, FLASH_SIZE, s.page_written, face}, image, v))
        return;
    // Rounds up: a 200-byte image takes 4 pages, so bytes 200 to 255 must be zero. flash_holds has
    // already limited the image to the flash size, which is a whole number of pages, so the loop
    // stays inside the flash.
    const size_t pages = (image.size + PAGE_SIZE - 1) / PAGE_SIZE;
    // The sender pads the last page with zero bytes.
    for (size_t i = image.size; i < pages * PAGE_SIZE; ++i) {
        if (s.flash[i] != 0) {
            lacks(v, "padding at 0x%04zx is 0x%02x", i, s.flash[i]);
            return;
        }
    }
    if (!s.stopped)
        lacks(v, "no stop command");
    else if (not_held)
        lacks(v, "%s", not_held);
    else
        holds(v, image.size);
}

// Returns the number as text in `out`, or on failure the message for the user in the same buffer.
bool boot_version_setting(const char *value, const launch_image &, char *out, size_t size)
{
    long long v;
    if (!parse_number(value, value + strlen(value), v) || v < 0 || v > 255) {
        snprintf(out, size, "'%s' is not a number from 0 to 255", value);
        return false;
    }
    snprintf(out, size, "%lld", v);
    return true;
}

// The loader keys a wrong checksum on the page's place in the sending order,
// last page first: page P of C pages is the (C - P)th page sent.
bool bad_checksum_setting(const char *value, const launch_image &image, char *out, size_t size)
{
    const char *colon = strchr(value, ':');
    long long page, times;
    if (!colon || !parse_number(value, colon, page) || !parse_number(colon + 1, colon + strlen(colon), times) ||
        page < 0 || page > PAGE_COUNT - 1 || times < 0 || times > 0xFFFFFFFFll) {
        snprintf(out, size, "'%s' is not P:K (page 0 to %u, count 0 to 4294967295)", value, PAGE_COUNT - 1);
        return false;
    }
    if (!image.known) {
        snprintf(out, size, "it needs the image: give --image or an image as the last argument");
        return false;
    }
    // For a 200-byte image `pages` is 4, so "3:2" becomes "1:2", as page 3 is sent first, and
    // "0:2" becomes "4:2". An empty image has no pages, so any P is refused.
    size_t pages = (image.size + PAGE_SIZE - 1) / PAGE_SIZE;
    if (pages > PAGE_COUNT)
        pages = PAGE_COUNT;
    if (static_cast<size_t>(page) >= pages) {
        snprintf(out, size, "the image has no page %lld (%zu pages)", page, pages);
        return false;
    }
    snprintf(out, size, "%zu:%lld", pages - static_cast<size_t>(page), times);
    return true;
}

void apply_boot_version(const char *name, const char *value)
{
    for_each_item(name, value, [](const char *p, const char *end) {
        long long v;
        if (!parse_number(p, end, v) || v < 0 || v > 0xFF)
            return false;
        g_settings.boot_version = static_cast<uint8_t>(v);
        return true;
    });
}

// Takes the position:times form that bad_checksum_setting writes, not the user's P:K. Positions
// count from 1, so 0 is refused.
void apply_bad_checksum(const char *name, const char *value)
{
    for_each_item(name, value, [](const char *p, const char *end) {
        // Searches only up to `end`, so a colon belonging to a later item is not picked up.
        const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
        long long position, times;
        // The count is tested first, so the append below cannot run past the array; the upper
        // limits make the casts to 32 bits lossless.
        if (g_settings.bad_count >= MAX_BAD_CHECKSUMS || !colon || !parse_number(p, colon, position) ||
            !parse_number(colon + 1, end, times) || position < 1 || position > 0xFFFFFFFFll || times < 0 ||
            times > 0xFFFFFFFFll)
            return false;
        g_settings.bad[g_settings.bad_count++] = {static_cast<uint32_t>(position), static_cast<uint32_t>(times)};
        return true;
    });
}

constexpr board_setting options[] = {
    value_row("Board", "--boot-version", "N", "boot version at 0x51 (default 1)", "MCUSIM_BOOT_VERSION",
              boot_version_setting, apply_boot_version, 0, 0, true),
    value_row("Board", "--bad-checksum", "P:K", "0x51 answers a wrong checksum for page P the first K times",
              "MCUSIM_BAD_CHECKSUM", bad_checksum_setting, apply_bad_checksum, ',', 0, true),
};

} // namespace

extern const mcu_model page_loader_model = {
    .name = "register-page boot loader", .family = "qe", .address = ADDRESS, .board_texts = {"board: qe", nullptr},
    .state_size = sizeof(page_state), .power_on = power_on, .reset = reset, .flash_writes = flash_writes,
    .flash = flash_bytes,
    .application_answers = false,
    .classify_write = classify_write, .write = write, .read = read, .judge = judge,
    .event_words = event_words,
    .fault_kinds = nullptr, .fault_kind_count = 0, .options = options, .option_count = std::size(options),
    .flash_size = FLASH_SIZE, .face = &face, .constants = constants, .constant_count = std::size(constants),
};

} // namespace mcusim
