// SPDX-License-Identifier: MIT
// Names that the launcher, the preload library and the responder must agree
// on. Plain constants only: every part of the simulator includes this.
#pragma once

namespace mcusim {

// The board's own files and folders and the MCUs that answer, which the
// launcher hands to the library and the responder, one environment variable
// each. The settings that options give carry their variables in their rows
// (board/settings_table.cpp, and the models' own: board/mcu_model.h).
inline constexpr char ENV_STATE[] = "MCUSIM_STATE";           // board state file
inline constexpr char ENV_TRANSCRIPT[] = "MCUSIM_TRANSCRIPT"; // i2c-dev view, commands, log, time
inline constexpr char ENV_WIRE[] = "MCUSIM_WIRE";             // the bus transfers as the MCUs saw them
inline constexpr char ENV_TRACE[] = "MCUSIM_TRACE";           // timed bus, line and wait events (sim/trace renders them)
inline constexpr char ENV_BUILD_INFO[] = "MCUSIM_BUILD_INFO"; // file that stands in for the build information
inline constexpr char ENV_MCUS[] = "MCUSIM_MCUS";             // addresses that answer, e.g. "0x51"
inline constexpr char ENV_SWAPS[] = "MCUSIM_SWAPS";     // N:PATH:REPLACEMENT, after the Nth wait
inline constexpr char ENV_BOARD_DIR[] = "MCUSIM_BOARD_DIR"; // the board's folder: swap-K, replacement K's copy
inline constexpr char SWAP_COPY_PREFIX[] = "swap-";
inline constexpr char ENV_STANDINS[] = "MCUSIM_STANDINS"; // the stand-ins' folder, with --shell
// In the commands' environment: the file where a gpio stand-in that ran to
// its end appends "w|c LINE", the lines the command then changes.
inline constexpr char ENV_LINE_EVENTS[] = "MCUSIM_LINE_EVENTS";
inline constexpr char ENV_PREFIX[] = "MCUSIM_";
// The virtual device's responder writes its report (the flash lines) to this
// file, judging the flash against this image.
inline constexpr char ENV_RESPONDER_REPORT[] = "MCUSIM_RESPONDER_REPORT";
inline constexpr char ENV_RESPONDER_IMAGE[] = "MCUSIM_RESPONDER_IMAGE";
// ... and draws its trace log (MCUSIM_TRACE) as a logic trace in this file.
inline constexpr char ENV_RESPONDER_VCD[] = "MCUSIM_RESPONDER_VCD";

// The library's file name: the commands' environment drops it by this name.
inline constexpr char LIBRARY_NAME[] = "libmcusim.so";

// Stand-ins for the device's commands, in the launcher's standins/ folder.
inline constexpr const char *STANDIN_NAMES[] = {"gpio", "ubus", "signal-led.sh"};
inline constexpr char LED_SCRIPT[] = "/sbin/signal-led.sh";

// Fault kinds of the bus itself; each MCU model adds those of its frames.
inline constexpr char FAULT_OPEN[] = "open";   // open of the bus device
inline constexpr char FAULT_ADDR[] = "addr";   // address selection; selector: the address
inline constexpr char FAULT_READ[] = "read";   // a register read; selector: the register
inline constexpr char FAULT_WRITE[] = "write"; // a register write; selector: the register
inline constexpr char FAULT_RAW[] = "raw";     // any other write; selector: its first byte
inline constexpr const char *BUS_FAULT_KINDS[] = {FAULT_OPEN, FAULT_ADDR, FAULT_READ, FAULT_WRITE, FAULT_RAW};
// The last field of a fault item that makes the answer late instead of failed.
inline constexpr char FAULT_LATE[] = "late";

// The board's control lines and their states.
enum line_id : unsigned { LINE_DOWNLOAD, LINE_WATCHDOG, LINE_RESET, LINE_COUNT };
inline constexpr const char *LINE_NAMES[LINE_COUNT] = {"mcu-download", "mcu-watchdog", "mcu-reset"};
inline constexpr char LINE_NEVER = '-';
inline constexpr char LINE_ASSERTED = 'w';
inline constexpr char LINE_RELEASED = 'c';

// Where the device keeps the things the board stands in for.
inline constexpr char BUILD_INFO_PATH[] = "/etc/halvern_build_info";
inline constexpr char BUS_PATH[] = "/dev/i2c-0";

} // namespace mcusim
