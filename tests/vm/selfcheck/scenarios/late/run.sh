# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# An answer after the adapter's timeout: the kernel's own -ETIMEDOUT, after
# about a second; the late reply is dropped and the next transfer is served.
responder_start MCUSIM_FAULTS=read/0x01:1:late
start=$(cut -d' ' -f1 /proc/uptime)
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x01 r1 2>"$RESULT/late.err"
echo $? >"$RESULT/late.status"
end=$(cut -d' ' -f1 /proc/uptime)
echo "$start $end" | awk '{ printf "%d\n", ($2 - $1) * 1000 }' >"$RESULT/late.ms"
/usr/sbin/i2cget -y 0 0x50 0x01 >"$RESULT/next"
