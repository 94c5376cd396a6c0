#!/bin/sh
# SPDX-License-Identifier: MIT
# gpio w|c LINE: asserts (drives high) or releases (drives low) one of the
# MCU's control lines through the kernel's sysfs GPIO interface, as a
# device's own script does. A line is named by its GPIO chip's label and its
# offset on that chip, which do not change with the order in which the
# kernel registers chips (the global numbers do). The line stays exported,
# and so requested by the sysfs interface, at the level written.
#   gpio w|c mcu-download|mcu-watchdog|mcu-reset
. /usr/lib/vm/called.sh # the virtual device's record of the call

case $1 in
w) level=high ;;
c) level=low ;;
*) echo "gpio: unknown action '$1'" >&2; exit 1 ;;
esac
# The device's lines: chip label, offset.
name=$2
case $name in
mcu-download) chip=i2c-forward offset=0 ;;
mcu-watchdog) chip=i2c-forward offset=1 ;;
mcu-reset) chip=i2c-forward offset=2 ;;
*) echo "gpio: unknown line '$name'" >&2; exit 1 ;;
esac

gpio=/sys/class/gpio
base=""
for dir in "$gpio"/gpiochip*; do
    read -r label <"$dir/label" && [ "$label" = "$chip" ] && read -r base <"$dir/base" && break
done
[ -n "$base" ] || { echo "gpio: no GPIO chip '$chip'" >&2; exit 1; }
number=$((base + offset))
# Exported, the line is gpioN, or the name its chip gives it.
exported() {
    line=$gpio/gpio$number
    [ -d "$line" ] || line=$gpio/$name
    [ -d "$line" ]
}
exported || { echo "$number" >"$gpio/export" && exported; } || exit 1
# "high" and "low" set the direction and the level at once; "out" and then
# a value would drive the line low first, a glitch on a line that was high.
echo "$level" >"$line/direction"
