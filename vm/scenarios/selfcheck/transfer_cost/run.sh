# SPDX-License-Identifier: MIT
# What a forwarded transfer costs: 1024 SMBus byte-data reads (i2cdump) with
# no responder (each fails at once in the adapter: the client's and the
# kernel's own share), then answered with and without the device's log.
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
responder_start RESULT=
us_per_read us_unlogged
