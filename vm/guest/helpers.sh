# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Helpers for a scenario's run.sh and for the interactive shell. RESULT is
# the folder whose contents reach the host.
#   responder_start [NAME=VALUE...]  start the responder in the background with
#                                    those variables (the MCU models' MCUSIM_* settings;
#                                    its wire log goes to $RESULT/wire and its report to
#                                    $RESULT/report unless they say otherwise); returns
#                                    once it holds the bus
#   responder_stop                   SIGTERM it and wait for it to end; returns its status
#   bus_unload / bus_load            remove / insert the adapter (/dev/i2c-0) and its
#                                    GPIO chip; bus_unload stops the responder and
#                                    unexports the lines first
#   power_cut [PID...]               the power goes: the processes are killed (SIGKILL),
#                                    the lines drop to released and the responder's MCUs
#                                    lose their volatile state (they keep their flash)
#   gpio_form sysfs|gpiod            which gpio command the device has: over sysfs
#                                    (the default) or over libgpiod's gpioset
#   system_shell ash|dash            /bin/sh is busybox's ash (the default) or Debian's dash
#   signals_recorded                 from now on each call of gpio and the stand-ins
#                                    also records its shell's signal masks ($RESULT/signals)
#   line_drive LINE high|low         drives a control line without a gpio call (nothing
#                                    in the command log), as a device's boot might
#   lines_now                        the lines as the chip drives them: "lines mcu-download=w
#                                    mcu-watchdog=- mcu-reset=c" (-: never driven)
#   build_info TEXT                  /etc/halvern_build_info holds TEXT (no newline added)
#   tool ARGS...                     run /usr/sbin/mcuflash; its stdout, stderr and exit
#                                    status land in $RESULT/out, err, status
VM_STATE=/run/vm
VM_RESPONDER=/usr/libexec/vm/responder
VM_LINES=/sys/class/misc/i2c-forward/lines
export PATH=/usr/bin:/usr/sbin:/bin:/sbin

# A process that has ended but is not reaped yet (busybox init reaps once a
# second) counts as gone.
alive() { # PID
    local state
    read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 1
    [ "$state" != Z ]
}

responder_start() {
    local pid i=0
    if [ -e "$VM_STATE/responder.pid" ]; then
        echo "responder_start: the responder runs already" >&2
        return 1
    fi
    rm -f "$VM_STATE/responder.ready" "$VM_STATE/responder.status" "$VM_STATE/responder.pid.new"
    # Two forks away, so that no interactive shell holds it as a job (and
    # reports it done, with its whole command line); the subshell between
    # keeps its status for responder_stop. Its trace log becomes
    # $RESULT/trace.vcd.
    (
        (
            env RESULT="$RESULT" MCUSIM_WIRE="$RESULT/wire" MCUSIM_RESPONDER_REPORT="$RESULT/report" \
                MCUSIM_TRACE="$VM_STATE/trace-log" MCUSIM_REAL_TIME=1 MCUSIM_RESPONDER_VCD="$RESULT/trace.vcd" "$@" \
                "$VM_RESPONDER" --ready "$VM_STATE/responder.ready" </dev/null >>"$RESULT/responder.log" 2>&1 &
            echo $! >"$VM_STATE/responder.pid.new"
            wait $!
            echo $? >"$VM_STATE/responder.status"
        ) </dev/null >/dev/null 2>&1 &
    )
    while [ ! -e "$VM_STATE/responder.pid.new" ]; do usleep 1000; done
    pid=$(cat "$VM_STATE/responder.pid.new")
    mv "$VM_STATE/responder.pid.new" "$VM_STATE/responder.pid"
    while [ ! -e "$VM_STATE/responder.ready" ]; do
        if ! alive "$pid" || [ $i -ge 500 ]; then
            echo "responder_start: the responder did not come up (see responder.log)" >&2
            rm -f "$VM_STATE/responder.pid"
            return 1
        fi
        i=$((i + 1))
        usleep 10000
    done
}

# At most 30 s for it to write its report and end.
responder_stop() {
    local pid i=0
    [ -e "$VM_STATE/responder.pid" ] || return 0
    pid=$(cat "$VM_STATE/responder.pid")
    rm -f "$VM_STATE/responder.pid"
    kill -TERM "$pid" 2>/dev/null
    while [ ! -e "$VM_STATE/responder.status" ]; do
        i=$((i + 1))
        if [ $i -gt 3000 ]; then
            echo "responder_stop: the responder did not end" >&2
            return 1
        fi
        usleep 10000
    done
    return "$(cat "$VM_STATE/responder.status")"
}

# An exported line holds the module.
bus_unload() {
    responder_stop
    lines_unexported
    rmmod i2c_forward
}

bus_load() {
    modprobe i2c-forward
}

power_cut() {
    local pid i=0 line
    if [ $# -gt 0 ]; then
        kill -KILL "$@" 2>/dev/null
        wait "$@" 2>/dev/null
    fi
    usleep 200000 # a gpio call the killed tool had started ends first
    pid=$(cat "$VM_STATE/responder.pid") || return 1
    rm -f "$VM_STATE/responder.ready"
    kill -USR1 "$pid"
    while [ ! -e "$VM_STATE/responder.ready" ]; do
        i=$((i + 1))
        [ $i -le 500 ] || return 1
        usleep 10000
    done
    # The chip's lines drop too; the responder's MCUs have them released already.
    for line in mcu-download mcu-watchdog mcu-reset; do
        line_drive "$line" low
    done
}

# The global number of a control line: its chip's base and its offset.
line_number() { # LINE
    local dir label base offset
    case $1 in
    mcu-download) offset=0 ;;
    mcu-watchdog) offset=1 ;;
    mcu-reset) offset=2 ;;
    *) return 1 ;;
    esac
    for dir in /sys/class/gpio/gpiochip*; do
        read -r label <"$dir/label" 2>/dev/null && [ "$label" = i2c-forward ] && read -r base <"$dir/base" &&
            echo $((base + offset)) && return 0
    done
    return 1
}

# The line's sysfs folder once exported: gpioN, or the chip's name for it.
line_exported() { # LINE NUMBER
    local dir
    for dir in "/sys/class/gpio/gpio$2" "/sys/class/gpio/$1"; do
        [ -d "$dir" ] && echo "$dir" && return 0
    done
    return 1
}

line_drive() { # LINE high|low
    local number dir was=true
    number=$(line_number "$1") || return 1
    if ! dir=$(line_exported "$1" "$number"); then
        was=false
        echo "$number" >/sys/class/gpio/export && dir=$(line_exported "$1" "$number") || return 1
    fi
    echo "$2" >"$dir/direction"
    # As it was: a line the sysfs interface holds is gpioset's no longer.
    $was || echo "$number" >/sys/class/gpio/unexport
}

lines_unexported() {
    local line number
    for line in mcu-download mcu-watchdog mcu-reset; do
        number=$(line_number "$line") && line_exported "$line" "$number" >/dev/null &&
            echo "$number" >/sys/class/gpio/unexport
    done
    return 0
}

lines_now() {
    if [ -r "$VM_LINES" ]; then
        echo "lines $(cat "$VM_LINES")"
    else
        echo "lines mcu-download=- mcu-watchdog=- mcu-reset=-"
    fi
}

gpio_form() { # sysfs|gpiod
    [ -e "/usr/lib/vm/gpio-$1" ] || { echo "gpio_form: no form '$1' (sysfs, gpiod)" >&2; return 1; }
    ln -sf "/usr/lib/vm/gpio-$1" /usr/bin/gpio
}

system_shell() { # ash|dash
    case $1 in
    ash) ln -sf busybox /bin/sh ;;
    dash) [ -x /bin/dash ] && ln -sf dash /bin/sh ;;
    *) echo "system_shell: no shell '$1' (ash, dash)" >&2; return 1 ;;
    esac
}

signals_recorded() {
    : >"$VM_STATE/signals-recorded"
}

build_info() {
    printf '%s' "$1" >/etc/halvern_build_info
}

tool() {
    local status=0
    /usr/sbin/mcuflash "$@" >"$RESULT/out" 2>"$RESULT/err" || status=$?
    echo "$status" >"$RESULT/status"
    return $status
}
