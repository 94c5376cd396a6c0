// SPDX-License-Identifier: MIT
// Image limits and block arithmetic of the framed family.
#pragma once

#include <cstddef>

#include "xo_frames.h"

constexpr size_t XO_IMAGE_BUFFER = 32768;
constexpr size_t XO_MAX_BLOCKS = 585;
constexpr size_t XO_MAX_IMAGE = XO_MAX_BLOCKS * XO_BLOCK_SIZE; // 32,760 bytes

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
