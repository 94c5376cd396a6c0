#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs every scenario under /scenarios, one at a time, each from a clean
# board (fresh adapter and GPIO chip, lines never driven, the sysfs gpio,
# busybox ash as /bin/sh, no build information, empty command log, no
# signal masks recorded), and
# sends each one's result folder to the host as a tar stream on fd 3 as
# soon as it is done. Exit status 1 when a scenario had to be stopped by
# its timeout.
. /etc/vm/config
. /usr/lib/vm/helpers.sh
status=0

board_reset() {
    lines_unexported # an exported line holds the module
    rmmod i2c_forward 2>/dev/null
    modprobe i2c-forward
    gpio_form sysfs
    system_shell ash
    rm -f /etc/halvern_build_info "$VM_STATE/responder.pid" "$VM_STATE/signals-recorded"
    : >"$VM_STATE/commands"
    : >"$VM_STATE/signals"
    echo "clock real" >"$VM_STATE/trace-log"
}

# The kernel's i2c trace events of one scenario, in $RESULT/kernel-trace:
# what i2c-core itself put on the bus, a record that is neither the tool's
# nor the responder's.
TRACING=/sys/kernel/tracing
kernel_trace_begin() {
    [ -d "$TRACING/events/i2c" ] || return 0
    echo 0 >"$TRACING/tracing_on"
    # A full qe flash is some 30,000 events.
    echo 16384 >"$TRACING/buffer_size_kb"
    : >"$TRACING/trace"
    echo 1 >"$TRACING/events/i2c/enable"
    echo 1 >"$TRACING/tracing_on"
}
kernel_trace_end() { # RESULT
    [ -d "$TRACING/events/i2c" ] || return 0
    echo 0 >"$TRACING/tracing_on"
    cat "$TRACING/trace" >"$1/kernel-trace"
    echo 0 >"$TRACING/events/i2c/enable"
}

# The system log lines between two marks; the end mark is waited for, so
# every record sent before it has been written.
syslog_mark() {
    logger -p user.info -t vm-runner "$1"
}
syslog_since() { # NAME
    local i=0
    syslog_mark "end $1"
    while ! grep -q "vm-runner: end $1\$" /var/log/messages; do
        i=$((i + 1))
        [ $i -le 200 ] || break
        usleep 10000
    done
    awk -v begin="vm-runner: begin $1" -v end="vm-runner: end $1" '
        index($0, end) { exit }
        on { print }
        index($0, begin) { on = 1 }' /var/log/messages
}

# Stops whatever the scenario left running: the responder first, so that it
# can write its report, then every process of the scenario's session.
scenario_sweep() { # SESSION
    local pid i=0
    if [ -e "$VM_STATE/responder.pid" ]; then
        pid=$(cat "$VM_STATE/responder.pid")
        kill -TERM "$pid" 2>/dev/null
        while alive "$pid" && [ $i -lt 300 ]; do
            i=$((i + 1))
            usleep 10000
        done
        rm -f "$VM_STATE/responder.pid"
    fi
    kill -KILL -- "-$1" 2>/dev/null
}

run_scenario() { # NAME
    local name=$1 result=/results/$1 session watchdog run_status=0 started
    mkdir -p "$result"
    board_reset
    kernel_trace_begin
    syslog_mark "begin $name"
    started=$(cut -d' ' -f1 /proc/uptime)
    # The scenario runs in the foreground: a background job would start with
    # SIGINT and SIGQUIT ignored, and pass that on to the tool. Its session
    # id is known once it has started, so the watchdog reads it late.
    rm -f "$VM_STATE/scenario.pid"
    setsid sh -c "sleep $VM_SCENARIO_TIMEOUT; echo timeout >'$result/run-status'
        session=\$(cat $VM_STATE/scenario.pid)
        kill -TERM -- -\$session; sleep 2; kill -KILL -- -\$session" </dev/null >/dev/null 2>&1 &
    watchdog=$!
    RESULT=$result SCENARIO=$name setsid /usr/lib/vm/scenario.sh "$name" </dev/null >"$result/run.log" 2>&1 ||
        run_status=$?
    kill -KILL -- "-$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
    session=$(cat "$VM_STATE/scenario.pid" 2>/dev/null)
    [ -n "$session" ] && scenario_sweep "$session"
    if [ -e "$result/run-status" ]; then
        status=1
    else
        echo "$run_status" >"$result/run-status"
    fi
    kernel_trace_end "$result"
    cp "$VM_STATE/trace-log" "$result/trace-log"
    cp "$VM_STATE/commands" "$result/commands"
    cp "$VM_STATE/signals" "$result/signals"
    lines_now >"$result/lines"
    syslog_since "$name" >"$result/syslog"
    tar -c -C /results "$name" >&3
    echo "vm: scenario $name: $(cat "$result/run-status") (from $started s to $(cut -d' ' -f1 /proc/uptime) s)"
}

started=$(cut -d' ' -f1 /proc/uptime)
for dir in /scenarios/*/; do
    [ -f "$dir/run.sh" ] || continue
    name=${dir%/}
    run_scenario "${name##*/}"
done
echo "vm: scenarios from $started s to $(cut -d' ' -f1 /proc/uptime) s"
exit $status
