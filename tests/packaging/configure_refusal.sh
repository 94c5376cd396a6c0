# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the configure checks
# shellcheck disable=SC2034 # read by the scripts that source this
# Holds a configure that must stop to what it must say. The checks that
# source it take the same arguments, CMAKE SOURCE_DIR WORK_DIR, and start
# with an empty WORK_DIR.
cmake=$1
source=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }

# CMake wraps messages: its output with the white space joined up.
configure_text() { tr -s ' \n' '  ' <"$1"; } # LOG

# The configure (exit status RC, output in LOG) stopped, wrote no build
# files, and its one error says every EXPECTED text.
configure_refused() { # CASE LOG BUILD_DIR RC EXPECTED...
    refused_case=$1
    refused_log=$2
    [ "$4" != 0 ] || { fail "$refused_case: configure succeeded"; return; }
    [ ! -e "$3/Makefile" ] || fail "$refused_case: build files were written"
    shift 4
    refused_text=$(configure_text "$refused_log")
    for expected; do
        case $refused_text in
        *"$expected"*) ;;
        *) fail "$refused_case: message lacks '$expected': $refused_text" ;;
        esac
    done
    [ "$(grep -c 'CMake Error' "$refused_log")" = 1 ] || fail "$refused_case: more than one error: $refused_text"
}
