# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# A kernel driver bound at 0x50 (at24 with a 24c02): I2C_SLAVE fails with
# EBUSY there, I2C_SLAVE_FORCE and other addresses still work, and the
# driver itself reads through the adapter. i2cget drives no lines: the
# board starts with the MCUs in their boot loader, so that 0x51 answers.
responder_start MCUSIM_IN_BOOT_LOADER=1
modprobe at24
echo 24c02 0x50 >/sys/bus/i2c/devices/i2c-0/new_device
readlink /sys/bus/i2c/devices/0-0050/driver | sed 's|.*/||' >"$RESULT/driver"
/usr/sbin/i2cget -y 0 0x50 0x01 2>"$RESULT/busy.err"
echo $? >"$RESULT/busy.status"
/usr/sbin/i2cget -f -y 0 0x50 0x01 >"$RESULT/forced"
/usr/sbin/i2cget -y 0 0x51 0x51 >"$RESULT/other"
dd if=/sys/bus/i2c/devices/0-0050/eeprom bs=16 count=1 2>/dev/null | od -An -tx1 >"$RESULT/eeprom"
