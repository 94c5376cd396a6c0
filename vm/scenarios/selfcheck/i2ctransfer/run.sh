# SPDX-License-Identifier: MIT
# Combined messages through I2C_RDWR, and a message to an absent address
# that fails the batch after the first one ran.
responder_start
/usr/sbin/i2ctransfer -y 0 w4@0x50 0x00 0x11 0x22 0x33
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x01 r2 w1@0x51 0x00 r1 >"$RESULT/combined"
/usr/sbin/i2ctransfer -y 0 w2@0x50 0x00 0x99 w1@0x60 0x00 2>"$RESULT/absent.err"
echo $? >"$RESULT/absent.status"
/usr/sbin/i2cget -y 0 0x50 0x00 >"$RESULT/after_absent"
