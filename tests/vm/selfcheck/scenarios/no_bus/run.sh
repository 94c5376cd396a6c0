# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# No /dev/i2c-0 while the adapter is unloaded; back after bus_load.
responder_start
bus_unload
[ -e /dev/i2c-0 ] && echo present >"$RESULT/unloaded" || echo missing >"$RESULT/unloaded"
/usr/sbin/i2cdetect -y 0 2>"$RESULT/detect.err"
echo $? >"$RESULT/detect.status"
bus_load
[ -e /dev/i2c-0 ] && echo present >"$RESULT/loaded" || echo missing >"$RESULT/loaded"
