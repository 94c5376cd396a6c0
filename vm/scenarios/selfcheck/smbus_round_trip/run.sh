# SPDX-License-Identifier: MIT
# i2cset and i2cget as i2c-core's SMBus emulation puts them on the wire.
responder_start
/usr/sbin/i2cset -y 0 0x51 0x20 0x5a
/usr/sbin/i2cget -y 0 0x51 0x20 >"$RESULT/byte_data"
/usr/sbin/i2cset -y 0 0x50 0x30 0x1234 w
/usr/sbin/i2cget -y 0 0x50 0x30 w >"$RESULT/word_data"
/usr/sbin/i2cget -y 0 0x51 >"$RESULT/byte"
