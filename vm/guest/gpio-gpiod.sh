#!/bin/sh
# SPDX-License-Identifier: MIT
# gpio w|c LINE over libgpiod's tools (Debian 12's gpiod 1.6): gpioset
# requests the line from the kernel's GPIO character device, drives it, and
# on exit releases the request. What the line does then is the chip
# driver's: the kernel leaves a released line as it was, and libgpiod calls
# its state undefined (doc/devices.md, the lines after the command).
#   gpio w|c mcu-download|mcu-watchdog|mcu-reset
. /usr/lib/vm/called.sh # the virtual device's record of the call

case $1 in
w) value=1 ;;
c) value=0 ;;
*) echo "gpio: unknown action '$1'" >&2; exit 1 ;;
esac
# The device's lines: chip label, offset.
case $2 in
mcu-download) chip=i2c-forward offset=0 ;;
mcu-watchdog) chip=i2c-forward offset=1 ;;
mcu-reset) chip=i2c-forward offset=2 ;;
*) echo "gpio: unknown line '$2'" >&2; exit 1 ;;
esac
gpioset "$chip" "$offset=$value"
