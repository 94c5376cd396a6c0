# SPDX-License-Identifier: MIT
# shellcheck shell=dash # sourced; "local" is dash's and bash's
# Runs a script's independent stages at once, each into its own log, at most
# one for every two cores and at least two (a stage that waits for a guest
# or the network leaves its cores to the other), and reports what each
# passed. Sourced by scripts/test.sh and scripts/cross.sh:
#
#   stages_begin LOG_DIR    # empties LOG_DIR of earlier stages' logs
#   stage NAME COMMAND...   # starts COMMAND once a slot is free; LOG_DIR/NAME.log
#   stage_wait NAME         # waits for NAME to end; its exit status
#   stages_end              # waits for every stage, prints the log of each
#                           # that failed, then one report; status 0 if all passed
#   skips_said TREE         # "skipped: TEST: REASON" for each test of CTest's
#                           # last run in TREE that skipped, in the test's words
#
# A stage's report: the lines its log begins with "passed: " or "FAILED: "
# (a stage's own count, or a nested runner's report), else CTest's summary
# line (with the count of tests it skipped), else the stage's status.

stages_begin() { # LOG_DIR
    stage_logs=$1
    stage_names=""
    stage_started=$(date +%s)
    stage_slots=$(($(nproc) / 2))
    [ "$stage_slots" -ge 2 ] || stage_slots=2
    mkdir -p "$stage_logs"
    rm -f "$stage_logs"/*.log "$stage_logs"/*.status "$stage_logs"/*.time "$stage_logs"/*.said
}

stage_say() { echo "stage $* [$(($(date +%s) - stage_started))s]"; }

stage_running() {
    local name count=0
    for name in $stage_names; do
        [ -e "$stage_logs/$name.status" ] || count=$((count + 1))
    done
    echo "$count"
}

stage() { # NAME COMMAND...
    local name="$1"
    shift
    while [ "$(stage_running)" -ge "$stage_slots" ]; do
        sleep 0.2
    done
    stage_names="$stage_names $name"
    stage_say "$name started"
    (
        # Its builds take its share of the cores (job_count, scripts/lib.sh).
        STAGE_NAME=$name
        export STAGE_NAME
        start=$(date +%s)
        # The command's own subshell keeps -e in force in the functions it
        # calls, which an "||" after it would switch off.
        set +e
        (
            set -e
            "$@"
        ) >"$stage_logs/$name.log" 2>&1 </dev/null
        status=$?
        echo $(($(date +%s) - start)) >"$stage_logs/$name.time"
        # Written whole, then renamed: a waiter never reads half a status.
        echo "$status" >"$stage_logs/$name.status.new"
        mv "$stage_logs/$name.status.new" "$stage_logs/$name.status"
    ) &
}

stage_wait() { # NAME
    local status
    while [ ! -e "$stage_logs/$1.status" ]; do
        sleep 0.2
    done
    status=$(cat "$stage_logs/$1.status")
    if [ ! -e "$stage_logs/$1.said" ]; then
        stage_say "$1 ended (status $status, $(cat "$stage_logs/$1.time")s)"
        : >"$stage_logs/$1.said"
    fi
    return "$status"
}

# The report lines of one stage.
stage_report() { # NAME STATUS
    local log="$stage_logs/$1.log" own counts skipped
    own=$(sed -n "s/^\(passed\|FAILED\): /\1: $1: /p" "$log")
    if [ -n "$own" ]; then
        echo "$own"
        [ "$2" = 0 ] || echo "$own" | grep -q '^FAILED: ' || echo "FAILED: $1 (status $2)"
        return
    fi
    # "100% tests passed, 0 tests failed out of 53"
    counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
    # "	 52 - HonestExit.DocumentedWaitForTheBusWaitsThenFlashes (Skipped)"
    skipped=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$log") || true
    if [ -n "$counts" ]; then
        # shellcheck disable=SC2086 # two numbers
        set -- "$1" "$2" $counts
        if [ "$2" = 0 ] && [ "$3" = 0 ]; then
            if [ "$skipped" = 0 ]; then
                echo "passed: $1: $4 of $4 tests"
            else
                echo "passed: $1: $(($4 - skipped)) of $4 tests, $skipped skipped (the log's \"skipped:\" lines say why)"
            fi
        else
            echo "FAILED: $1: $3 of $4 tests failed (status $2)"
        fi
    elif [ "$2" = 0 ]; then
        echo "passed: $1"
    else
        echo "FAILED: $1 (status $2)"
    fi
}

stages_end() {
    local name status failed="" times=""
    for name in $stage_names; do
        stage_wait "$name" || failed="$failed $name"
    done
    wait
    for name in $failed; do
        echo "=== $stage_logs/$name.log"
        cat "$stage_logs/$name.log"
    done
    echo "=== report (logs in $stage_logs)"
    for name in $stage_names; do
        stage_report "$name" "$(cat "$stage_logs/$name.status")"
        times="$times $name $(cat "$stage_logs/$name.time")s,"
    done
    echo "times:${times%,}; all $(($(date +%s) - stage_started))s"
    [ -z "$failed" ]
}

# GoogleTest's GTEST_SKIP() prints "FILE:LINE: Skipped", then its message.
skips_said() { # TREE
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } reason { print "skipped: " name ": " $0; reason = 0 }
         /: Skipped$/ { reason = 1 }' "$1/Testing/Temporary/LastTest.log"
}
