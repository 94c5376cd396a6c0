# SPDX-License-Identifier: MIT
# Failures as the kernel hands them on: the responder's errno reaches
# I2C_RDWR, the SMBus ioctl and plain read() and write() unchanged.
responder_start TEST_DEVICE_FAULT=1:EREMOTEIO,2:EREMOTEIO,3:EIO
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x00 r1 2>"$RESULT/rdwr.err"
echo $? >"$RESULT/rdwr.status"
/usr/sbin/i2cget -y 0 0x50 0x00 2>"$RESULT/smbus.err"
echo $? >"$RESULT/smbus.status"
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x00 2>"$RESULT/eio.err"
# i2c-dev's plain read() and write() go to address 0 until I2C_SLAVE: nobody.
dd if=/dev/i2c-0 bs=1 count=1 2>"$RESULT/read.err" >/dev/null
printf 'x' | dd of=/dev/i2c-0 bs=1 2>"$RESULT/write.err"
