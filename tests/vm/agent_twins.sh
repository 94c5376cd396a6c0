# SPDX-License-Identifier: MIT
# shellcheck shell=bash # sourced by the update agents' tests
# shellcheck disable=SC2154 # $work, $mcusim and $out are the sourcing script's
# What the update agents' tests on the virtual device share (tests/vm/rauc,
# tests/vm/mender): the scenarios' folders, each with a twin whose tool
# always exits 0, and the checks of both. A test defines check_NAME for
# each scenario and bundle_made DIR (its agent's bundle of DIR/image.bin),
# sets work (its folder) and mcusim, then sources this.
passed=0
failed=0
caught=0
section_failures=0 # failed checks of the scenario being checked
quiet=false        # a stand-in's run: failures are counted, not printed
first_caught=""
fail() {
    section_failures=$((section_failures + 1))
    [ -n "$first_caught" ] || first_caught=$1
    $quiet && return
    failed=$((failed + 1))
    echo "FAIL: $1"
    [ -n "${2:-}" ] && printf '  %s\n' "$2"
}

. tests/support/checks.sh

# $work made anew, the agents' packages, the images, the stand-in. apt's
# answers are asked once for the whole test (scripts/lib.sh), as in the
# test command, which names their folder itself.
agent_inputs() {
    rm -rf "$work"
    mkdir -p "$work/scenarios" "$work/images"
    if [ -z "${MCUFLASH_APT_ANSWERS:-}" ]; then
        export MCUFLASH_APT_ANSWERS=$work/apt-answers
        mkdir -p "$MCUFLASH_APT_ANSWERS"
    fi
    scripts/install_missing.sh agents || exit 2
    head -c 640 /dev/urandom >"$work/images/qe"
    head -c 4096 /dev/urandom >"$work/images/qe_long"
    { printf '\x12\x34\x00\x21\xc5'; head -c 145 /dev/urandom; } >"$work/images/xo_bad"
    printf '#!/bin/sh\nexit 0\n' >"$work/exit0"
    chmod +x "$work/exit0"
}

# scenario NAME IMAGE MCUSIM_OPTIONS...: the scenario's folder from HERE
# (the test's own folder), and its stand-in twin exit0_NAME.
scenario() {
    local name=$1 image=$2 dir
    shift 2
    for dir in "$work/scenarios/$name" "$work/scenarios/exit0_$name"; do
        cp -r "$here/scenarios/$name" "$dir"
        cp "$here/agent.sh" tests/vm/agent_common.sh "$work/exit0" "$dir/"
        cp "$work/images/$image" "$dir/image.bin"
        bundle_made "$dir" || exit 2
        "$mcusim" "$@" --image "$dir/image.bin" --print-mcu-settings -- true >"$dir/mcu.settings" || exit 2
    done
}

# What the tool says on the simulated board, for the same image and faults,
# its image's path as IMAGE_PATH (where the agent puts it).
sim_err() { # SCENARIO IMAGE_PATH MCUSIM_OPTIONS...
    local name=$1 path=$2
    shift 2
    "$mcusim" "$@" --report /dev/null -- "$tool" "$work/scenarios/$name/image.bin" 2>&1 >/dev/null |
        sed "s|$work/scenarios/$name/image.bin|$path|g"
}
holds_image() { # CHECK
    expect_line "$1: the MCU holds the image" report '^flash 0x51 holds image \(.*\)$'
}
untouched() { # CHECK
    expect "$1: the MCUs untouched" report "flash 0x51 untouched
flash 0x50 untouched"
    expect_no_line "$1: no transfer" wire .
    expect "$1: no line driven" lines "lines mcu-download=- mcu-watchdog=- mcu-reset=-"
}
# The image's SHA-256, from the scenario's folder.
image_digest() { # SCENARIO
    sha256sum "$work/scenarios/$1/image.bin" | cut -d' ' -f1
}

# Every scenario of RESULTS with the real tool (every check holds) and with
# the stand-in (some check must fail); the count, and the status of the whole.
twins_checked() { # RESULTS NAME...
    local results=$1 name
    shift
    for name in "$@"; do
        out=$results/$name
        quiet=false
        if [ "$(cat "$out/run-status" 2>/dev/null)" = 0 ]; then pass; else fail "$name: ran to its end"; fi
        "check_$name"
        out=$results/exit0_$name
        quiet=true
        section_failures=0
        first_caught=""
        "check_$name"
        quiet=false
        if [ "$section_failures" -gt 0 ]; then
            caught=$((caught + 1))
            echo "exit0_$name: the always-0 stand-in fails $section_failures checks, first '$first_caught'"
            pass
        else
            fail "$name: a tool that always exits 0 passes every check"
        fi
    done
    echo "$passed passed, $failed failed; a tool that always exits 0 caught in $caught of $# scenarios"
    [ $failed -eq 0 ]
}
