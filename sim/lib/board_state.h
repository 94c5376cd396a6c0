// The simulated board's state: both boot loaders' flash and registers, the
// control lines, the virtual clock and the fault counters.
//
// The launcher creates it in a file that every process of the run maps
// shared, so a shell script's successive i2cset/i2cget calls see one board,
// and the launcher reads the outcome even after a crash or _exit. Plain data
// only: the library and the launcher both include this header.
#pragma once

#include <cstdint>
#include <cstring>

namespace mcusim {

constexpr uint32_t STATE_MAGIC = 0x3153434du; // "MCS1"

constexpr unsigned QE_ADDRESS = 0x51;
constexpr unsigned QE_FLASH_SIZE = 8192;
constexpr unsigned QE_PAGE_SIZE = 64;
constexpr unsigned QE_PAGE_COUNT = QE_FLASH_SIZE / QE_PAGE_SIZE;

constexpr unsigned XO_ADDRESS = 0x50;
constexpr unsigned XO_FLASH_SIZE = 32768;
constexpr unsigned XO_BLOCK_SIZE = 56;
// Highest block number whose offset still lies inside the flash (a short block).
constexpr unsigned XO_BLOCK_LIMIT = (XO_FLASH_SIZE - 1) / XO_BLOCK_SIZE + 1;

constexpr unsigned MAX_FAULTS = 32;

enum line_id : unsigned { LINE_DOWNLOAD, LINE_WATCHDOG, LINE_RESET, LINE_COUNT };
constexpr const char *LINE_NAMES[LINE_COUNT] = {"mcu-download", "mcu-watchdog", "mcu-reset"};
constexpr char LINE_NEVER = '-';
constexpr char LINE_ASSERTED = 'w';
constexpr char LINE_RELEASED = 'c';

// Order of the commit registers since the last start command.
enum qe_sequence : uint8_t { QE_SEQ_NONE, QE_SEQ_PAGE_NO, QE_SEQ_CHECKSUM };

struct page_loader_state {
    uint8_t flash[QE_FLASH_SIZE];
    uint8_t window[QE_PAGE_SIZE];
    uint8_t page_written[QE_PAGE_COUNT];
    uint8_t pointer;     // register pointer for plain reads
    uint8_t page_no;     // last byte written to CMD_PAGE_NO
    uint8_t checksum;    // last byte written to CMD_PAGE_CHSM
    uint8_t sequence;    // qe_sequence
    uint8_t stopped;     // stop command accepted, no commit since
    uint8_t committed;   // at least one page committed
    uint32_t start_commands;   // start commands seen; the page being sent is this + 1
    uint32_t checksum_reads;   // CMD_PAGE_CHSM reads while sending that page
};

struct framed_loader_state {
    uint8_t flash[XO_FLASH_SIZE];
    uint8_t block_written[XO_BLOCK_LIMIT + 1]; // indexed by block number
    uint8_t pointer;
    uint8_t update_mode;
    uint8_t triggered;   // a trigger was accepted in this run
    uint8_t finished;    // finish accepted, no trigger since
    uint8_t broken;      // a frame was refused during the current update
    uint16_t expected;   // next block number the loader takes
    uint32_t version_reads;
};

struct board_state {
    uint32_t magic;
    uint32_t size;
    int64_t elapsed_ns;   // virtual time passed through waits
    int64_t set_back_s;   // calendar seconds taken back by clock set-backs
    uint64_t waits;       // waits so far, for the set-backs
    char lines[LINE_COUNT];
    uint32_t fault_seen[MAX_FAULTS]; // operations each fault rule has matched
    page_loader_state qe;
    framed_loader_state xo;
};

inline void board_state_init(board_state &s)
{
    std::memset(&s, 0, sizeof s);
    s.magic = STATE_MAGIC;
    s.size = sizeof s;
    for (char &line : s.lines)
        line = LINE_NEVER;
    std::memset(s.qe.flash, 0xFF, sizeof s.qe.flash); // erased flash
    std::memset(s.xo.flash, 0xFF, sizeof s.xo.flash);
    s.xo.expected = 1;
}

// The boot loaders' checksum: sum modulo 256, a sum of 0xFF reported as 0x00.
inline uint8_t loader_checksum(const uint8_t *data, unsigned len)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < len; ++i)
        sum += data[i];
    sum &= 0xFF;
    return sum == 0xFF ? 0 : static_cast<uint8_t>(sum);
}

} // namespace mcusim
