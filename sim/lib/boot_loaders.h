// The two boot loaders on bus 0, as they see I2C messages: a write message
// with its bytes, or a read message that they fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcusim {

// Register-page boot loader at 0x51. A write is [register, bytes...], the
// bytes going to successive registers; a read returns successive registers
// from the register pointer.
void page_loader_write(const uint8_t *data, size_t len);
void page_loader_read(uint8_t *buf, size_t len);

// Framed boot loader at 0x50. A write on its own is one frame; a write that
// a read of the loader follows in the same transaction only sets the
// register pointer for that read.
void framed_loader_write(const uint8_t *data, size_t len, bool register_select);
void framed_loader_read(uint8_t *buf, size_t len);

} // namespace mcusim
