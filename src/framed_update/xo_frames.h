// SPDX-License-Identifier: MIT
// Frames and image header of the framed boot loader (bus address 0x50).
// Writers return 1 (or true) when the frame went out; a failed write prints
// "i2c write failed: ..." without a line end and gives a negative result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "build_config.h"

constexpr uint8_t FRAME_START = 0x12;      // lead byte of every frame
constexpr uint8_t FRAME_CMD_TRIGGER = 1;   // enter update mode
constexpr uint8_t FRAME_CMD_DATA = 2;      // one numbered block
constexpr uint8_t FRAME_CMD_FINISH = 4;    // leave update mode
constexpr size_t XO_FRAME_HEADER = 6;
constexpr size_t XO_BLOCK_SIZE = 56;
constexpr size_t XO_MAX_FRAME = XO_FRAME_HEADER + XO_BLOCK_SIZE;
constexpr size_t XO_HEADER_BYTES = 5; // image bytes the header rule looks at

// Guards the trigger and finish frames; set at build time, never printed.
constexpr std::array<uint8_t, 4> upgrade_key = {MCU_UPGRADE_KEY_BYTES};

// Lays out a frame in `frame` (at least length + 6 bytes, length <= 255) and
// returns its size. Argument order follows the writer's, not the frame's.
size_t xo_frame_build(uint8_t *frame, uint8_t block_hi, uint8_t block_lo, uint8_t command, uint8_t checksum,
                      size_t length, const uint8_t *data);

[[nodiscard]] int xo_mcu_block_write(uint8_t block_hi, uint8_t block_lo, uint8_t command, uint8_t checksum,
                                     size_t length, const uint8_t *data, bool test_mode);
[[nodiscard]] bool xo_mcu_upgrade_trigger(bool test_mode);
[[nodiscard]] bool xo_mcu_upgrade_finish(bool test_mode);

[[nodiscard]] bool xo_image_header_ok(const uint8_t *head);
// The header complaint, with or without its line end.
void xo_report_bad_header(const char *path, const uint8_t *head, bool line_end);
