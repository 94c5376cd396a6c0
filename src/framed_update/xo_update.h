// Update of a framed board: opening steps, transfer, closing steps.
// The opening steps and the transfer end the process on a bad image file.
#pragma once

#include <cstddef>

#include "xo_frames.h"

constexpr size_t XO_IMAGE_BUFFER = 32768;
constexpr size_t XO_MAX_BLOCKS = 585;
constexpr size_t XO_MAX_IMAGE = XO_MAX_BLOCKS * XO_BLOCK_SIZE; // 32,760 bytes

// How long the transfer waits for a pipe's writer to serve the image again.
constexpr int XO_PIPE_WRITER_WAIT_MS = 2000;

// Results of xo_update_mcu.
constexpr int XO_UPDATE_OK = 0;
constexpr int XO_UPDATE_FAILED = -1;   // a frame was lost; the closing steps still run
constexpr int XO_UPDATE_NO_IMAGE = -2; // the image no longer opens; fatal

constexpr size_t xo_block_count(size_t bytes)
{
    const size_t blocks = (bytes + XO_BLOCK_SIZE - 1) / XO_BLOCK_SIZE;
    return blocks < XO_MAX_BLOCKS ? blocks : XO_MAX_BLOCKS;
}

// Data bytes carried by block k (counted from 1).
constexpr size_t xo_block_length(size_t bytes, size_t k)
{
    const size_t rest = bytes - XO_BLOCK_SIZE * (k - 1);
    return rest < XO_BLOCK_SIZE ? rest : XO_BLOCK_SIZE;
}

// Ends the process: the file holds more than the MCU takes.
[[noreturn]] void xo_refuse_too_large(const char *path);

// Returns false when the trigger frame could not be written.
[[nodiscard]] bool xo_opening_steps(const char *path, bool test_mode);
[[nodiscard]] int xo_update_mcu(const char *path, bool test_mode);
void xo_closing_steps(bool test_mode);
