# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# What one forwarded SMBus read costs: i2cdump's 256 reads, four times, with
# no responder (ENXIO at once), with one that logs the wire and without.
us_per_read() { # FILE
    local start end
    start=$(cut -d' ' -f1 /proc/uptime)
    for _ in 1 2 3 4; do /usr/sbin/i2cdump -y 0 0x50 b >/dev/null 2>&1; done
    end=$(cut -d' ' -f1 /proc/uptime)
    echo "$start $end" | awk '{ printf "%d\n", ($2 - $1) * 1000000 / 1024 }' >"$RESULT/$1"
}
us_per_read us_no_responder
responder_start
us_per_read us_logged
responder_stop
responder_start MCUSIM_WIRE=
us_per_read us_unlogged
