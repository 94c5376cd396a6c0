#!/bin/sh
# SPDX-License-Identifier: MIT
# Holds builds of the tool with other C libraries to the glibc build of the
# same architecture, under qemu-user: the same usage text, refusals, output
# and status, byte for byte, in every case of the table below. Where an
# error text is part of the message, the expectation is the glibc output with
# that C library's own strerror() text in its place, as its probe (built
# with the same toolchain) prints it.
#
#   parity.sh QEMU GLIBC_BUILD BUILD...
# A BUILD is TOOL:PROBE:ROOT, ROOT the folder qemu-user looks absolute paths
# up in first (-L: the build's loader and libraries; empty for a static
# one). Each case gets a copy of ROOT with its own /etc/halvern_build_info
# and /dev/i2c-0, so nothing of the host's is read or touched, except that
# "no bus" needs the host to have no /dev/i2c-0 (it is skipped otherwise).
# Prints "pass CASE BUILD" or "FAIL CASE BUILD" and a diff a line; status 1
# if any failed.
# shellcheck shell=dash # "local" is dash's and bash's
set -eu
qemu=$1
shift
reference=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 64 /dev/zero >"$work/image.bin"

# case | build-information file | /dev/i2c-0 | errno in the message | arguments
# board: the text of the file, "-" for none; bus: "none" (the host's, which
# must be missing) or "file" (a plain file: it opens, and qemu-user, which
# passes on no i2c-dev request, refuses the address with ENOSYS). No run gets
# further: an image's own refusals come after the bus, on the virtual device.
cases='
no-argument    | board: qe      | none | -      |
help           | board: qe      | none | -      | --help
unknown-option | board: qe      | none | -      | -x image.bin
test-alone     | board: qe      | none | -      | -t
test-twice     | board: xo      | none | -      | -t -t image.bin
test-no-bus    | board: qe      | none | ENOENT | -t image.bin
missing-image  | board: vantor  | file | ENOSYS | missing.bin
no-board-text  | board: none    | none | -      | --help
no-board-file  | -              | none | -      | image.bin
'

# Runs one build in one case: WORK/NAME.{out,err,status}
run() { # BUILD CASE_DIR NAME BOARD BUS ARGUMENTS...
    local tool=${1%%:*} rest=${1#*:} root prefix
    root=${rest#*:}
    prefix=$2/$3.root
    shift 3
    mkdir -p "$prefix/etc" "$prefix/dev"
    [ -z "$root" ] || cp -a "$root/." "$prefix/"
    [ "$1" = - ] || printf '%s\n' "$1" >"$prefix/etc/halvern_build_info"
    [ "$2" = none ] || : >"$prefix/dev/i2c-0"
    shift 2
    set +e
    (cd "$work" && "$qemu" -L "$prefix" -0 mcuflash "$tool" "$@") \
        >"$prefix.out" 2>"$prefix.err" </dev/null
    echo $? >"$prefix.status"
    set -e
}

# The probe's text for ERRNO: "strerror ERRNO TEXT"
strerror_of() { # BUILD ERRNO
    local rest=${1#*:} probe root
    probe=${rest%%:*}
    root=${rest#*:}
    # -0: glibc's log tag is the name, which does not matter here.
    "$qemu" -L "${root:-/nonexistent}" -0 mcuflash "$probe" 2>/dev/null |
        sed -n "s/^strerror $2 //p"
}

trim() { printf '%s\n' "$1" | sed 's/^ *//; s/ *$//'; }

if [ -e /dev/i2c-0 ]; then
    echo "skip test-no-bus: this host has a /dev/i2c-0, which no test may touch"
fi
status=0
for build in "$@"; do
    label=$(basename "$(dirname "${build%%:*}")")
    echo "$cases" | {
    failed=0
    while IFS='|' read -r name board bus errno arguments; do
        name=$(trim "$name")
        [ -n "$name" ] || continue
        board=$(trim "$board")
        bus=$(trim "$bus")
        errno=$(trim "$errno")
        [ "$name" != test-no-bus ] || [ ! -e /dev/i2c-0 ] || continue
        [ "$name" != no-board-file ] || [ ! -e /etc/halvern_build_info ] || continue
        dir=$work/$name
        rm -rf "$dir"
        mkdir -p "$dir"
        # shellcheck disable=SC2086 # the arguments are words
        run "$reference" "$dir" glibc "$board" "$bus" $arguments
        # shellcheck disable=SC2086
        run "$build" "$dir" other "$board" "$bus" $arguments
        cp "$dir/glibc.root.err" "$dir/expected.err"
        if [ "$errno" != - ]; then
            from=$(strerror_of "$reference" "$errno")
            to=$(strerror_of "$build" "$errno")
            if [ -z "$from" ] || [ -z "$to" ]; then
                echo "FAIL $name $label: a probe gives no strerror $errno"
                failed=1
                continue
            fi
            if ! grep -qF -- "$from" "$dir/expected.err"; then
                echo "FAIL $name $label: the glibc build's message lacks the text of $errno, '$from'"
                failed=1
                continue
            fi
            # Texts have no '|' or newline; quote what sed would read as special.
            from=$(printf '%s' "$from" | sed 's/[][\.*^$/&|]/\\&/g')
            to=$(printf '%s' "$to" | sed 's/[\/&|]/\\&/g')
            sed -i "s|$from|$to|g" "$dir/expected.err"
        fi
        if cmp -s "$dir/glibc.root.out" "$dir/other.root.out" &&
            cmp -s "$dir/expected.err" "$dir/other.root.err" &&
            cmp -s "$dir/glibc.root.status" "$dir/other.root.status"; then
            echo "pass $name $label"
        else
            echo "FAIL $name $label"
            failed=1
            for part in out status; do
                diff "$dir/glibc.root.$part" "$dir/other.root.$part" | sed "s/^/  $part: /" || true
            done
            diff "$dir/expected.err" "$dir/other.root.err" | sed 's/^/  err: /' || true
        fi
    done
    exit $failed
    } || status=1
done
exit $status
