// SPDX-License-Identifier: MIT
// One batch of the i2c-forward device (see vm/module/i2c_forward.h) taken
// apart into messages, and the reply that answers it. The messages point
// into the two buffers: write bytes into the batch as read, read bytes into
// the reply, so the reply is complete once the device has filled them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "i2c_forward.h"

#include "board/i2c_message.h"

constexpr size_t FORWARD_BATCH_MAX = I2C_FORWARD_BATCH_MAX;
constexpr size_t FORWARD_REPLY_MAX = sizeof(i2c_forward_reply) + I2C_FORWARD_MAX_MSGS * I2C_FORWARD_MAX_LEN;

struct forward_batch {
    uint32_t seq;
    unsigned count;
    mcusim::i2c_message msgs[I2C_FORWARD_MAX_MSGS];
    size_t reply_size; // header plus every read message's bytes
};

// Returns false when the bytes are not one well-formed batch.
[[nodiscard]] bool forward_batch_parse(uint8_t *batch, size_t size, uint8_t *reply, forward_batch *out);

// Fills the reply header; returns how many bytes of reply to write.
size_t forward_reply_finish(const forward_batch &batch, int error, uint8_t *reply);
