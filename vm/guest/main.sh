#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's one task (busybox init's once): run the scenarios, or give a
# person a shell; then send what the host needs and power off with a real
# exit status: 0 every scenario ran to its end, 1 one was stopped by its
# timeout, 2 the guest could not be set up.
. /etc/vm/config
export PATH=/usr/bin:/usr/sbin:/bin:/sbin
booted=$(cut -d' ' -f1 /proc/uptime)
code=0
port=$(cat /run/vm/port 2>/dev/null)
[ -n "$port" ] && exec 3>"$port"

if [ -e /run/vm/setup-failed ]; then
    code=2
elif grep -q 'vm.mode=shell' /proc/cmdline; then
    echo "vm: shell; the scenario helpers are loaded (responder_start, tool, ...); exit or Ctrl-D powers off"
    mkdir -p /results/shell
    RESULT=/results/shell ENV=/usr/lib/vm/helpers.sh setsid cttyhack sh -i
else
    /usr/lib/vm/runner.sh || code=$?
fi

# The run's own record, beside the scenarios' folders.
finished=$(cut -d' ' -f1 /proc/uptime)
mkdir -p /results/.vm
echo "$code" >/results/.vm/status
printf 'booted %s\nfinished %s\n' "$booted" "$finished" >/results/.vm/times
dmesg >/results/.vm/dmesg
cp /var/log/messages /results/.vm/messages 2>/dev/null
cp /run/vm/setup-failed /results/.vm/ 2>/dev/null
[ -n "$port" ] && tar -c -C /results .vm >&3
exec 3>&-
sync

case $VM_EXIT in
isa-debug-exit)
    # QEMU exits with 2 * code + 1.
    printf "\\$(printf '%03o' "$code")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
    ;;
esac
poweroff -f
