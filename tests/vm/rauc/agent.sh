# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the scenarios' run.sh
# RAUC on the virtual device as a device runs it (examples/rauc), sourced
# by the scenarios' run.sh after the virtual device's helpers. Each
# scenario's folder holds the bundle the test built (bundle.raucb), the
# certificate it is signed with (cert.pem) and the example's system.conf.
# Sourcing it starts the device: the modules that mount bundles, RAUC's
# configuration and an empty data directory, the system bus (once a boot).
#   rauc_started          rauc service as the Debian unit starts it (its own
#                         mount namespace, --mount=/run/rauc), output appended to
#                         $RESULT/service.log, its pid in service.pid; returns once
#                         it answers on the bus (1 when it does not within 10 s)
#   agent_run RUN         rauc install bundle.raucb as an integrator runs it:
#                         RUN.out, RUN.err, RUN.status in $RESULT, and RUN.slot,
#                         RAUC's record of the MCU slot afterwards ("none")
# The guest boots from an initramfs, with no root file system slot: the
# service is told the booted slot (--override-boot-slot=A), where a
# device's boot loader puts rauc.slot=A on the kernel's command line.
. ./agent_common.sh
modprobe -a loop squashfs dm-verity
mkdir -p /etc/rauc /run/dbus
cp system.conf cert.pem /etc/rauc/
rm -rf /var/lib/rauc
mkdir -p /var/lib/rauc
[ -e /run/dbus/pid ] && kill -0 "$(cat /run/dbus/pid)" 2>/dev/null || dbus-daemon --system

rauc_started() {
    local i=0
    rm -f service.pid
    (agent_exec service.pid rauc --mount=/run/rauc --override-boot-slot=A service) >>"$RESULT/service.log" 2>&1 &
    until [ -s service.pid ] && rauc status >/dev/null 2>&1; do
        i=$((i + 1))
        [ $i -le 100 ] || return 1
        usleep 100000
    done
}

agent_run() { # RUN
    local status=0
    rm -f "$RESULT/$1.status"
    rauc install "$PWD/bundle.raucb" >"$RESULT/$1.out" 2>"$RESULT/$1.err" || status=$?
    echo "$status" >"$RESULT/$1.status"
    sed -n '/^\[slot\.mcu\.0\]$/,/^$/p' /var/lib/rauc/central.raucs >"$RESULT/$1.slot" 2>/dev/null ||
        echo none >"$RESULT/$1.slot"
}
