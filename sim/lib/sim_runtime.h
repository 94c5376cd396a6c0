// What every part of the preload library shares: the board configuration
// (from the MCUSIM_* variables), the board state, the transcript, fault
// injection and access to the functions this library stands in front of.
//
// The library runs inside an arbitrary program, possibly before that
// program's constructors and before our own: everything here is plain data,
// set up on first use and never torn down, with no heap and no libstdc++.
#pragma once

#include "board_state.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <limits.h>

#define MCUSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace mcusim {

enum fault_kind : uint8_t {
    FAULT_OPEN,    // open of the bus device
    FAULT_ADDR,    // address selection; selector = address
    FAULT_READ,    // SMBus reads; selector = register
    FAULT_WRITE,   // SMBus writes; selector = register
    FAULT_RAW,     // plain writes; selector = first byte
    FAULT_TRIGGER, // plain writes to 0x50 whose byte 1 is a frame command
    FAULT_DATA,
    FAULT_FINISH,
    FAULT_KIND_COUNT
};

struct fault_rule {
    fault_kind kind;
    bool selected;     // only operations whose selector matches count
    uint8_t selector;
    uint32_t ordinal;  // 1-based; 0 = every matching operation
    int error;
};

// One way an operation can be counted by fault rules; -1 = no selector.
struct fault_probe {
    fault_kind kind;
    int selector;
};

constexpr unsigned MAX_BAD_CHECKSUMS = 32;
constexpr unsigned MAX_VERSIONS = 64;
constexpr unsigned MAX_CLOCK_BACKS = 16;

struct sim_config {
    bool has_build_info;
    char build_info[PATH_MAX];
    bool no_bus;
    bool absent_xo, absent_qe;
    fault_rule faults[MAX_FAULTS];
    unsigned fault_count;
    struct { uint32_t position, times; } bad_checksums[MAX_BAD_CHECKSUMS];
    unsigned bad_checksum_count;
    uint8_t versions[MAX_VERSIONS];
    unsigned version_count;
    uint8_t boot_version;
    int64_t clock_start;
    struct { int64_t seconds; uint64_t after_wait; } clock_backs[MAX_CLOCK_BACKS];
    unsigned clock_back_count;
    bool real_time;
    bool shell;
    char standins[PATH_MAX];
    char transcript[PATH_MAX];
};

const sim_config &config();
board_state &board();

// Transcript: one event a line. Each call writes one whole line at once;
// errno is left alone. Without a transcript these cost next to nothing.
bool transcript_on();
void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A transcript line assembled piece by piece (bus transfers with their
// bytes); there is one such line at a time.
void line_start(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void line_add(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void line_bytes(const uint8_t *data, size_t len); // " xx" for each byte
void line_result(long value, int error);         // " = VALUE" or " = -1 ENAME"
void line_end();

// Model events are queued while a transfer runs and written right after
// the transfer's own line.
void queue_event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void flush_events();

// Symbolic name of an errno value ("EIO"); a number if it has none.
const char *errno_name(int error);
// Parses "EIO" or "5"; 0 if it is neither.
int errno_from_name(const char *text, size_t len);

// The errno the fault rules inject into this operation, or 0. Every rule
// that matches one of the probes counts the operation.
int fault_check(const fault_probe *probes, unsigned count);

// Text for a transcript line: newlines become "\n" so an event stays one line.
void copy_escaped(char *out, size_t size, const char *text);

// The next definition of a symbol after this library, for pass-through.
void *next_symbol(const char *name);
template <typename F>
inline F next_function(F &slot, const char *name)
{
    if (!slot)
        slot = reinterpret_cast<F>(next_symbol(name));
    return slot;
}

} // namespace mcusim

// The function this library interposes, as the rest of the process defines it.
#define MCUSIM_REAL(type, name)                                                   \
    ([] {                                                                         \
        using fn_type = type;                                                     \
        static fn_type slot;                                                      \
        return ::mcusim::next_function(slot, #name);                              \
    }())
