#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's one task (busybox init's once): run the scenarios, or give a
# person a shell; then send what the host needs and power off with a real
# exit status: 0 every scenario ran to its end, 1 one was stopped by its
# timeout, 2 the guest could not be set up; after a shell, the shell's.
. /etc/vm/config
export PATH=/usr/bin:/usr/sbin:/bin:/sbin
booted=$(cut -d' ' -f1 /proc/uptime)
code=0
sent=""
port=$(cat /run/vm/port 2>/dev/null)
[ -n "$port" ] && exec 3>"$port"

if [ -e /run/vm/setup-failed ]; then
    code=2
elif grep -q 'vm.mode=shell' /proc/cmdline; then
    # Its $RESULT goes to the host with the run's own record.
    mkdir -p /results/shell
    sent=shell
    if [ -e /etc/vm/shell-input ]; then
        # The host's input, whole (it was no terminal): the shell's script,
        # read as sh reads one on its standard input, after the helpers.
        cat /usr/lib/vm/helpers.sh /etc/vm/shell-input >/run/vm/shell-script
        RESULT=/results/shell sh </run/vm/shell-script || code=$?
    else
        echo "vm: shell; the scenario helpers are loaded (responder_start, tool, ...); exit or Ctrl-D powers off"
        RESULT=/results/shell ENV=/usr/lib/vm/helpers.sh setsid cttyhack sh -i || code=$?
    fi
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
# shellcheck disable=SC2086 # a folder name or none
[ -n "$port" ] && tar -c -C /results .vm $sent >&3
exec 3>&-
sync

case $VM_EXIT in
isa-debug-exit)
    # QEMU exits with 2 * code + 1.
    printf "\\$(printf '%03o' "$code")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
    ;;
esac
poweroff -f
