// SPDX-License-Identifier: MIT
#include "forward_batch.h"

#include <cstring>
#include <linux/i2c.h>

// Splits a raw batch into messages without copying their bytes, then heads the reply. Each count
// and length is checked before it is used to step further, and the read messages' buffers lie back
// to back in the reply, so the device fills it in wire order.
bool forward_batch_parse(uint8_t *batch, size_t size, uint8_t *reply, forward_batch *out)
{
    i2c_forward_batch header;
    if (size < sizeof header)
        return false;
    memcpy(&header, batch, sizeof header);
    if (header.count == 0 || header.count > I2C_FORWARD_MAX_MSGS)
        return false;
    size_t offset = sizeof header + header.count * sizeof(i2c_forward_msg);
    if (size < offset)
        return false;

    out->seq = header.seq;
    out->count = header.count;
    size_t reply_offset = sizeof(i2c_forward_reply);
    for (unsigned i = 0; i < header.count; i++) {
        i2c_forward_msg msg;
        memcpy(&msg, batch + sizeof header + i * sizeof msg, sizeof msg);
        if (msg.len > I2C_FORWARD_MAX_LEN)
            return false;
        uint8_t *buf;
        if (msg.flags & I2C_M_RD) {
            buf = reply + reply_offset;
            // The caller reuses the reply buffer, so an earlier batch's bytes must not show
            // through.
            memset(buf, 0, msg.len);
            // Reads of 2 and 4 bytes start at 8 and 10, giving a reply_size of 14.
            reply_offset += msg.len;
        } else {
            // offset never exceeds size here, so the subtraction cannot wrap.
            if (size - offset < msg.len)
                return false;
            buf = batch + offset;
            offset += msg.len;
        }
        out->msgs[i] = {msg.addr, msg.flags, buf, msg.len};
    }
    out->reply_size = reply_offset;
    return offset == size;
}

size_t forward_reply_finish(const forward_batch &batch, int error, uint8_t *reply)
{
    const i2c_forward_reply header{batch.seq, -error};
    memcpy(reply, &header, sizeof header);
    // The adapter refuses an error reply that carries data.
    return error ? sizeof header : batch.reply_size;
}
