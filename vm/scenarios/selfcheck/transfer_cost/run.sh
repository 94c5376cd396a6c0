# SPDX-License-Identifier: MIT
# 1024 SMBus byte-data reads (i2cdump) through kernel, device and responder.
responder_start
start=$(cut -d' ' -f1 /proc/uptime)
for _ in 1 2 3 4; do /usr/sbin/i2cdump -y 0 0x50 b >/dev/null; done
end=$(cut -d' ' -f1 /proc/uptime)
echo "$start $end" | awk '{ printf "%d\n", ($2 - $1) * 1000000 / 1024 }' >"$RESULT/us_per_transfer"
