// SPDX-License-Identifier: MIT
// The framed boot loader at 0x50: trigger, numbered data frames and finish,
// guarded by the upgrade key; a version register; 32 KiB of flash.
#include "verdict_parts.h"

#include "board/mcu_model.h"
#include "board/parse.h"
#include "board/settings.h"
#include "board/transcript.h"
#include "shared/sim_names.h"

#include "build_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mcusim {
namespace {

constexpr uint8_t ADDRESS = 0x50;
constexpr unsigned FLASH_SIZE = 32768;
// Blocks are numbered from 1, and 56 does not divide 32768: 585 whole blocks fill 32760 bytes,
// which leaves 8 bytes for block 586.
constexpr unsigned BLOCK_SIZE = 56;
// Highest block number whose offset still lies inside the flash (a short block).
constexpr unsigned BLOCK_LIMIT = (FLASH_SIZE - 1) / BLOCK_SIZE + 1;

constexpr uint8_t FRAME_START = 0x12;
constexpr uint8_t FRAME_CMD_TRIGGER = 1;
constexpr uint8_t FRAME_CMD_DATA = 2;
constexpr uint8_t FRAME_CMD_FINISH = 4;
// Byte 0 is the lead byte and byte 1 the command. In trigger and finish frames bytes 2 to 5 are
// the key, and the header is the whole frame. In a data frame byte 2 is the checksum, byte 3 the
// data length and bytes 4 and 5 the block number, high byte first.
constexpr size_t FRAME_HEADER = 6;
constexpr uint8_t CMD_VERSION = 0x01;

// The frames and the register as a protocol decoder names them.
constexpr protocol_constant constants[] = {
    {"ADDRESS", ADDRESS, "framed boot loader"},
    {"FRAME_START", FRAME_START, "Frame start"},
    {"FRAME_TRIGGER", FRAME_CMD_TRIGGER, "Trigger"},
    {"FRAME_DATA", FRAME_CMD_DATA, "Data frame"},
    {"FRAME_FINISH", FRAME_CMD_FINISH, "Finish"},
    {"FRAME_HEADER", FRAME_HEADER, "the bytes before the data of a frame"},
    {"BLOCK_SIZE", BLOCK_SIZE, "the most data bytes a frame carries"},
    {"REG_VERSION", CMD_VERSION, "Version"},
};

constexpr char KIND_TRIGGER[] = "trigger";
constexpr char KIND_DATA[] = "data";
constexpr char KIND_FINISH[] = "finish";
// classify_write hands out these same strings, so a new frame kind has to be added in both places.
constexpr const char *kinds[] = {KIND_TRIGGER, KIND_DATA, KIND_FINISH};

constexpr unsigned MAX_VERSIONS = 64;
constexpr size_t KEY_SIZE = 4;

// The registers and the update in progress: a reset loses them.
struct framed_ram {
    uint8_t pointer;
    // Set by an accepted trigger and cleared by an accepted finish or a reset; data and finish
    // frames are refused while it is 0.
    uint8_t update_mode;
    uint16_t expected; // next block number the loader takes
};

// What outlives a reset stands directly in this struct, and what a reset clears sits in `ram`. A
// new field belongs on the side that matches, since reset() wipes `ram` as a whole.
struct framed_state {
    uint8_t flash[FLASH_SIZE];
    // Entry 0 stays unused because block numbers start at 1; the extra element makes BLOCK_LIMIT
    // itself a valid index.
    uint8_t block_written[BLOCK_LIMIT + 1]; // indexed by block number
    uint8_t triggered; // a trigger was ever accepted
    uint8_t finished;  // finish accepted, no trigger since
    uint8_t broken;    // a frame was refused during the last update
    uint32_t writes;   // blocks written
    uint32_t version_reads; // the readings go on across resets: they are the board's script
    uint32_t key_refusals;  // trigger and finish frames that carried another key
    framed_ram ram;
};

struct framed_settings {
    uint8_t versions[MAX_VERSIONS]; // readings of the version register; the last repeats
    // Must stay at least 1: read_register takes version_count - 1 as the index of the last
    // reading.
    unsigned version_count;
    uint8_t key[KEY_SIZE];
};

constexpr uint8_t BUILD_KEY[] = {MCU_UPGRADE_KEY_BYTES};
// The initializer below names exactly four bytes, so a longer build key would be cut without this
// check.
static_assert(sizeof BUILD_KEY == KEY_SIZE, "the upgrade key is four bytes");
constinit framed_settings g_settings{{3}, 1, {BUILD_KEY[0], BUILD_KEY[1], BUILD_KEY[2], BUILD_KEY[3]}};

framed_state &state_of(void *area)
{
    return *static_cast<framed_state *>(area);
}

// Compares bytes 2 to 5, so the caller must have checked the frame's length first. A mismatch is
// counted, which lets judge explain a flash that was left untouched because of the key.
bool key_matches(framed_state &s, const uint8_t *frame)
{
    if (memcmp(frame + 2, g_settings.key, KEY_SIZE) == 0)
        return true;
    ++s.key_refusals;
    return false;
}

// Checks a frame; fills `reason` when the loader turns it down.
void take_frame(framed_state &s, const uint8_t *f, size_t len, char *reason, size_t size)
{
    // An empty `reason` on return means that the frame was accepted; write() relies on this, so
    // every refusal below has to print something. Two bytes are needed before the lead byte and
    // the command can be read.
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
        // The order matters: the length is checked before key_matches reads the key, and the key
        // before the line, so a wrong key is counted even while mcu-download is released.
        if (len != FRAME_HEADER) {
            snprintf(reason, size, "trigger frame of %zu bytes", len);
        } else if (!key_matches(s, f)) {
            snprintf(reason, size, "trigger with a wrong key");
        } else if (board().lines[LINE_DOWNLOAD] != LINE_ASSERTED) {
            snprintf(reason, size, "trigger while mcu-download is released");
        } else {
            // A trigger during an update starts it over from block 1 and forgets an earlier finish
            // or refusal. The flash and block_written are left as they are.
            s.ram.update_mode = 1;
            s.triggered = 1;
            s.finished = 0;
            s.broken = 0;
            s.ram.expected = 1;
            model_event({ADDRESS, mcu_event_kind::update_opened, -1, 0, ""});
        }
        return;
    case FRAME_CMD_DATA: {
        if (!s.ram.update_mode) {
            snprintf(reason, size, "data frame outside update mode");
            return;
        }
        if (len < FRAME_HEADER) {
            snprintf(reason, size, "data frame of %zu bytes", len);
            return;
        }
        const unsigned data_len = f[3];
        // The high byte comes first: bytes 0x01 0x02 mean block 258.
        const unsigned block = static_cast<unsigned>(f[4]) << 8 | f[5];
        if (data_len < 1 || data_len > BLOCK_SIZE) {
            snprintf(reason, size, "data length %u", data_len);
            return;
        }
        // Neither missing nor surplus bytes are accepted: a full block of 56 data bytes needs a
        // frame of exactly 62. This also keeps the checksum and the copy below inside the message.
        if (len != data_len + FRAME_HEADER) {
            snprintf(reason, size, "data frame of %zu bytes for length %u", len, data_len);
            return;
        }
        const uint8_t own = loader_checksum(f + FRAME_HEADER, data_len);
        if (f[2] != own) {
            snprintf(reason, size, "block checksum 0x%02x, data sums to 0x%02x", f[2], own);
            return;
        }
        // Blocks must come in strict order, so sending a block again after it was taken is refused
        // as well. As `expected` starts at 1, block 0 never gets past this point and block - 1
        // below cannot wrap.
        if (block != s.ram.expected) {
            snprintf(reason, size, "block %u, expected %u", block, s.ram.expected);
            return;
        }
        // The place depends on the number alone, not on the lengths of earlier blocks: block 2
        // goes to offset 56 even if block 1 was short. Block 586 goes to 32760, where 8 data bytes
        // still fit and 9 are refused.
        const size_t offset = static_cast<size_t>(block - 1) * BLOCK_SIZE;
        if (block > BLOCK_LIMIT || offset + data_len > FLASH_SIZE) {
            snprintf(reason, size, "block %u beyond the flash", block);
            return;
        }
        memcpy(s.flash + offset, f + FRAME_HEADER, data_len);
        s.block_written[block] = 1;
        ++s.writes;
        // Only an accepted block moves this on, so after a refusal the loader still waits for the
        // same number. The limit check above keeps the value at 587 or less, well within 16 bits.
        s.ram.expected = static_cast<uint16_t>(block + 1);
        model_event({ADDRESS, mcu_event_kind::unit_taken, static_cast<int32_t>(block), data_len, ""});
        return;
    }
    case FRAME_CMD_FINISH:
        if (len != FRAME_HEADER) {
            snprintf(reason, size, "finish frame of %zu bytes", len);
        } else if (!key_matches(s, f)) {
            snprintf(reason, size, "finish with a wrong key");
        } else if (!s.ram.update_mode) {
            snprintf(reason, size, "finish outside update mode");
        } else {
            // Leaving update mode makes a second finish a refused frame. `broken` is kept, so
            // judge can still see that a frame was refused on the way here.
            s.ram.update_mode = 0;
            s.finished = 1;
            model_event({ADDRESS, mcu_event_kind::update_closed, -1, 0, ""});
        }
        return;
    default:
        snprintf(reason, size, "unknown command 0x%02x", f[1]);
        return;
    }
}

// Each read of the version register uses up one reading, and the last one repeats: with 255,255,4
// the reads give 255, 255, 4, 4 and so on. Other registers read as 0 and use up nothing.
uint8_t read_register(framed_state &s, uint8_t reg)
{
    if (reg != CMD_VERSION)
        return 0x00;
    const uint32_t index = s.version_reads < g_settings.version_count ? s.version_reads : g_settings.version_count - 1;
    ++s.version_reads;
    return g_settings.versions[index];
}

// Ends an update in progress: data frames are refused until a new trigger. The flash, the block
// marks and the counters stay, and `expected` goes back to 1 because the cleared value 0 is no
// block number.
void reset(void *area)
{
    framed_state &s = state_of(area);
    memset(&s.ram, 0, sizeof s.ram);
    s.ram.expected = 1;
}

void power_on(void *area)
{
    memset(state_of(area).flash, 0xFF, FLASH_SIZE); // erased flash
    reset(area);
}

// Counts accepted data frames, not bytes; a block written twice counts twice.
uint32_t flash_writes(const void *area)
{
    return static_cast<const framed_state *>(area)->writes;
}

const uint8_t *flash_bytes(const void *area)
{
    return static_cast<const framed_state *>(area)->flash;
}

// A write on its own is one frame; a write that a read of the loader follows
// in the same transaction only sets the register pointer for that read.
void write(void *area, const uint8_t *data, size_t len, bool register_select)
{
    framed_state &s = state_of(area);
    if (register_select) {
        // Only the first byte is used; an empty write leaves the pointer where it was.
        if (len > 0)
            s.ram.pointer = data[0];
        return;
    }
    if (len == 0)
        return; // address only: no frame
    // The event starts with an empty reason, which take_frame fills in place; if it is still empty
    // afterwards, the frame was accepted and take_frame has already sent its own event.
    mcu_event refused{ADDRESS, mcu_event_kind::unit_refused, -1, 0, ""};
    take_frame(s, data, len, refused.reason, sizeof refused.reason);
    if (!refused.reason[0])
        return;
    // The loader judges a frame only after its last byte: the bus saw no error.
    if (s.ram.update_mode)
        s.broken = 1;
    // Sent for refusals outside an update too, although only those in update mode mark the update
    // as broken. A refused trigger during an update therefore breaks it.
    model_event(refused);
}

void read(void *area, uint8_t *buf, size_t len)
{
    framed_state &s = state_of(area);
    // The pointer moves on with each byte and stays there for the next read, wrapping from 255 to
    // 0. Two bytes read from register 1 give a version and then 0, and use up one reading.
    for (size_t i = 0; i < len; ++i)
        buf[i] = read_register(s, s.ram.pointer++);
}

// Every write is a raw one; a frame also counts as its own kind.
unsigned classify_write(const uint8_t *data, size_t len, fault_probe *probes)
{
    // Needs at least one data byte and room for two probes; the return value says how many were
    // filled.
    probes[0] = {FAULT_RAW, data[0]};
    const char *kind = nullptr;
    // The lead byte is not looked at, so a frame that the loader will refuse for it still counts
    // as its kind.
    if (len >= 2 && data[1] == FRAME_CMD_TRIGGER)
        kind = KIND_TRIGGER;
    else if (len >= 2 && data[1] == FRAME_CMD_DATA)
        kind = KIND_DATA;
    else if (len >= 2 && data[1] == FRAME_CMD_FINISH)
        kind = KIND_FINISH;
    if (!kind)
        return 1;
    probes[1] = {kind, -1};
    return 2;
}

// Four byte values, separated by commas and/or spaces: "0xA5, 0x5A, 0x96, 0x69".
bool parse_key(const char *text, uint8_t (&key)[KEY_SIZE])
{
    // On failure `key` may already hold some of the bytes, so callers should parse into a copy of
    // their own.
    const char *p = text;
    for (size_t i = 0; i < KEY_SIZE; ++i) {
        // A comma is skipped only between values, so a leading one ends up in the first value's
        // text. Runs of commas and spaces count as one separator.
        while (*p == ' ' || (i > 0 && *p == ','))
            ++p;
        const char *end = p;
        while (*end && *end != ' ' && *end != ',')
            ++end;
        long long v;
        if (!parse_number(p, end, v) || v < 0 || v > 0xFF)
            return false;
        key[i] = static_cast<uint8_t>(v);
        p = end;
    }
    while (*p == ' ')
        ++p;
    // After the fourth value only spaces may follow; a fifth value or a trailing comma fails the
    // whole text.
    return *p == '\0';
}

void event_words(const mcu_event &e, char *out, size_t size)
{
    switch (e.kind) {
    case mcu_event_kind::unit_taken: snprintf(out, size, "block %d %u", e.unit, e.length); break;
    case mcu_event_kind::unit_refused: snprintf(out, size, "refuse: %s", e.reason); break;
    case mcu_event_kind::update_opened: snprintf(out, size, "trigger"); break;
    case mcu_event_kind::update_closed: snprintf(out, size, "finish"); break;
    }
}

// What a transfer is to a reader of the trace: a version read, the
// trigger, a data frame (a whole block), the finish.
void describe(const i2c_message *msgs, unsigned count, bool ok, transfer_step &out)
{
    // A version read is a one-byte write that selects the register, followed by a read in the same
    // transaction.
    if (count == 2 && !(msgs[0].flags & I2C_MESSAGE_READ) && msgs[0].len == 1 && msgs[0].buf[0] == CMD_VERSION &&
        (msgs[1].flags & I2C_MESSAGE_READ)) {
        // -1 stands for no usable reading, either because the transfer failed or because it did
        // not read exactly one byte; the texts below then leave the number out.
        const int v = ok && msgs[1].len == 1 ? msgs[1].buf[0] : -1;
        // The tool takes these readings for no version at all.
        const bool invalid = v == 0 || v == 1 || v == 255;
        out.role = step_role::single;
        out.kind = "version";
        snprintf(out.label, sizeof out.label, v < 0 ? "version" : invalid ? "version %d (invalid)" : "version %d", v);
        snprintf(out.about, sizeof out.about, v < 0 ? "version read" : "version read: %d", v);
        snprintf(out.place, sizeof out.place, "version read");
        return;
    }
    // Anything else that is not a single written frame leaves `out` as the caller set it up.
    if (count != 1 || (msgs[0].flags & I2C_MESSAGE_READ) || msgs[0].len < 2 || msgs[0].buf[0] != FRAME_START)
        return;
    const uint8_t *f = msgs[0].buf;
    if (f[1] == FRAME_CMD_TRIGGER || f[1] == FRAME_CMD_FINISH) {
        const bool trigger = f[1] == FRAME_CMD_TRIGGER;
        out.role = step_role::single;
        out.kind = trigger ? "trigger" : "finish";
        out.command = true;
        out.fails_flash = true;
        snprintf(out.label, sizeof out.label, "%s", out.kind);
        snprintf(out.about, sizeof out.about, "%s frame", out.kind);
        snprintf(out.place, sizeof out.place, "%s frame", out.kind);
    } else if (f[1] == FRAME_CMD_DATA && msgs[0].len >= FRAME_HEADER) {
        // The frame is described as it was sent, without the loader's checks: the data length
        // comes from the message, not from byte 3, so a frame that was refused is shown as well.
        // `out.data` points into the message's buffer and is valid only as long as that is.
        out.role = step_role::unit_data;
        out.whole_unit = true;
        out.number = f[4] << 8 | f[5];
        out.data = f + FRAME_HEADER;
        out.data_len = msgs[0].len - FRAME_HEADER;
        snprintf(out.about, sizeof out.about, "block %d: %zu bytes", out.number, out.data_len);
        snprintf(out.place, sizeof out.place, "data frame");
    }
}

// The unit limit here is 32768 / 56 = 585, one less than BLOCK_LIMIT, since the loader also takes
// the short block 586.
constexpr flash_face face = {
    // The sender's most blocks: those of the largest image it reads.
    .unit = "block", .unit_step = "frame", .unit_bytes = BLOCK_SIZE, .unit_limit = FLASH_SIZE / BLOCK_SIZE,
    .first_unit = 1, .last_first = false, .taken = "taken by the MCU",
    // Nothing is read back: a block the MCU took is written, not verified.
    .taken_word = "written", .taken_step = ", accepted",
    .unchecked = "", .uncommitted = "", .commands = "trigger and finish frames",
    .checksum = loader_checksum, .describe = describe,
};

void judge(const void *area, const launch_image &image, const char *not_held, flash_verdict &v)
{
    const framed_state &s = *static_cast<const framed_state *>(area);
    v.written = {};
    written_ranges(v.written, s.block_written, 1, BLOCK_LIMIT);
    // A trigger alone counts as touched, even if no block followed it.
    v.written.touched = v.written.range_count > 0 || s.triggered || s.finished;
    v.written.unit = "block";
    v.written.closing = "finish";
    v.written.closed = s.finished;
    v.written.broken = s.broken;
    // The verdict's kind stays as the caller set it; at most the reason is added.
    if (!v.written.touched) {
        // A board with another key refuses the frames without a word on the bus.
        if (s.key_refusals)
            snprintf(v.reason, sizeof v.reason, "%u frames refused for another upgrade key", s.key_refusals);
        return;
    }
    // Without an image there is nothing to compare with, so the verdict only says that the flash
    // was written.
    if (!image.known) {
        v.kind = flash_kind::written;
        return;
    }
    if (!flash_holds({s.flash, FLASH_SIZE, s.block_written, face}, image, v))
        return;
    // Reached only when the flash holds the image, so the contents are judged before the way they
    // got there. The first reason that applies is the one reported: a missing finish comes before
    // a refused frame, and that before the caller's own `not_held`.
    if (!s.finished)
        lacks(v, "no finish frame");
    else if (s.broken)
        lacks(v, "update broken by a refused frame");
    else if (not_held)
        lacks(v, "%s", not_held);
    else
        holds(v, image.size);
}

bool version_setting(const char *value, const launch_image &, char *out, size_t size)
{
    // The list is built up in `out` by appending at its current end, so it has to start as an
    // empty string. On an error the message replaces what was collected.
    out[0] = '\0';
    unsigned count = 0;
    const char *p = value;
    for (;;) {
        const char *end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        long long v;
        if (!parse_number(p, end, v) || v < 0 || v > 255) {
            snprintf(out, size, "'%.*s' is not a number from 0 to 255", static_cast<int>(end - p), p);
            return false;
        }
        // The count includes the current item, so 64 readings pass and the 65th is refused.
        if (++count > MAX_VERSIONS) {
            snprintf(out, size, "at most %u readings", MAX_VERSIONS);
            return false;
        }
        const size_t used = strlen(out);
        snprintf(out + used, size - used, count > 1 ? ",%lld" : "%lld", v);
        if (!*end)
            return true;
        p = end + 1;
    }
}

// Turns the user's text into the form that apply_key reads: '1, 2, 3, 4' becomes "01020304".
bool key_setting(const char *value, const launch_image &, char *out, size_t size)
{
    uint8_t key[KEY_SIZE];
    if (!parse_key(value, key)) {
        snprintf(out, size, "'%s' is not four bytes such as '0xA5, 0x5A, 0x96, 0x69'", value);
        return false;
    }
    snprintf(out, size, "%02x%02x%02x%02x", key[0], key[1], key[2], key[3]);
    return true;
}

void apply_versions(const char *name, const char *value)
{
    // Readings are stored from slot 0 on, over the default one. Slot 0 is written only by a valid
    // item, so the default is still there if none is found.
    g_settings.version_count = 0;
    for_each_item(name, value, [](const char *p, const char *end) {
        long long v;
        if (g_settings.version_count >= MAX_VERSIONS || !parse_number(p, end, v) || v < 0 || v > 0xFF)
            return false;
        g_settings.versions[g_settings.version_count++] = static_cast<uint8_t>(v);
        return true;
    });
    if (g_settings.version_count == 0)
        g_settings.version_count = 1; // the default reading stays
}

// The key in the variable is plain hex digits, two per byte.
void apply_key(const char *name, const char *key)
{
    // Parsed into a copy, so a bad value leaves the key in use unchanged instead of half replaced.
    uint8_t parsed[KEY_SIZE];
    // The length is checked before the loop, which keeps the indexes 2 * i and 2 * i + 1 inside
    // the string.
    bool ok = strlen(key) == 2 * KEY_SIZE;
    for (size_t i = 0; ok && i < KEY_SIZE; ++i) {
        char pair[3] = {key[2 * i], key[2 * i + 1], '\0'};
        char *end;
        parsed[i] = static_cast<uint8_t>(strtoul(pair, &end, 16));
        // strtoul accepts leading spaces and a sign, so " 5" or "+5" would pass without the test
        // of the first character; `end` catches a bad second one, as in "5g".
        ok = isxdigit(static_cast<unsigned char>(pair[0])) && *end == '\0';
    }
    if (ok)
        memcpy(g_settings.key, parsed, KEY_SIZE);
    else
        record("sim ignores %s '%s'", name, key);
}

// Each row pairs two functions that must agree on the text in the variable: the first checks the
// user's value and writes that text, the second reads it into g_settings.
constexpr board_setting options[] = {
    value_row("Board", "--mcu-version", "LIST",
              "readings of the 0x50 version register, e.g. 255,255,4; the last repeats (default 3)", "MCUSIM_VERSION",
              version_setting, apply_versions, 0, 0, true),
    value_row("Board", "--key", "BYTES", "0x50 expects another upgrade key, e.g. '1, 2, 3, 4' (default: the build's)",
              "MCUSIM_KEY", key_setting, apply_key, 0, 0, true),
};

} // namespace

// The functions above have internal linkage and are reached from outside through this table.
// `extern` is needed because a const object at namespace scope would otherwise be internal as
// well.
extern const mcu_model framed_loader_model = {
    .name = "framed boot loader", .family = "xo", .address = ADDRESS, .board_texts = {"board: xo", "board: vantor"},
    .state_size = sizeof(framed_state), .power_on = power_on, .reset = reset, .flash_writes = flash_writes,
    .flash = flash_bytes,
    .application_answers = true,
    .classify_write = classify_write, .write = write, .read = read, .judge = judge,
    .event_words = event_words,
    .fault_kinds = kinds, .fault_kind_count = std::size(kinds), .options = options, .option_count = std::size(options),
    .flash_size = FLASH_SIZE, .face = &face, .constants = constants, .constant_count = std::size(constants),
};

} // namespace mcusim
