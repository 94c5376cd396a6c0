#!/bin/sh
# SPDX-License-Identifier: MIT
# First step of the guest's boot (busybox init's sysinit): file systems, the
# bus modules, the system log, the results port. A failure is written to
# /run/vm/setup-failed, which main.sh reports instead of running anything.
. /etc/vm/config
# devtmpfs: mounted by /init already; --install needs /proc.
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
# The kernel's own trace events (the i2c ones, per scenario: runner.sh).
/bin/busybox mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null
/bin/busybox --install -s
# Debian's i2c-tools, not busybox's look-alikes (another default scan range).
for tool in i2cdetect i2cdump i2cget i2cset i2ctransfer; do
    for dir in /bin /sbin /usr/bin; do
        [ -L "$dir/$tool" ] && rm "$dir/$tool"
    done
done
# What a device's init makes beside devtmpfs: /dev/stdin and its kin.
ln -sf /proc/self/fd /dev/fd
ln -sf /proc/self/fd/0 /dev/stdin
ln -sf /proc/self/fd/1 /dev/stdout
ln -sf /proc/self/fd/2 /dev/stderr
mkdir -p /run/vm /var/log /tmp
# As on Debian and OpenWrt: daemons such as ubusd keep their sockets there.
ln -sfn /run /var/run
: >/run/vm/commands
: >/run/vm/signals
hostname vm
echo 1 >/proc/sys/kernel/printk_ratelimit 2>/dev/null

failed() {
    echo "vm: setup failed: $*" | tee -a /run/vm/setup-failed >/dev/console
}

for module in $VM_MODULES; do
    modprobe "$module" || failed "modprobe $module"
done
adapter=$(cat /sys/bus/i2c/devices/i2c-0/name 2>/dev/null)
[ "$adapter" = i2c-forward ] || failed "bus 0 is '$adapter', not i2c-forward"

# Debian's busybox never rotates the file and keeps "facility.priority" in
# each line.
syslogd -O /var/log/messages || failed syslogd

port=""
for name in /sys/class/virtio-ports/*/name; do
    [ "$(cat "$name" 2>/dev/null)" = results ] && port=/dev/$(basename "$(dirname "$name")")
done
[ -c "$port" ] || failed "no results port"
echo "$port" >/run/vm/port
