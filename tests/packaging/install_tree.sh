#!/bin/sh
# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, as exact lists: the default install and
# the component "tool" are the tool and its man page; the component "sim"
# adds the simulated board alone, which then works from its installed place
# (launcher, library and stand-ins found beside each other, through the
# bin/ link), against the installed tool.
#   install_tree.sh CMAKE BUILD_DIR WORK_DIR
set -u
cmake=$1
build=$2
work=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

rm -rf "$work"
mkdir -p "$work"

# Every file and link below DIR, with its type and mode (links: their target).
tree() {
    (cd "$1" && find . ! -type d -printf '%M %P %l\n' | sed 's/ $//' | sort -k2)
}
install_into() { # DIR [cmake --install options]
    dir=$1
    shift
    DESTDIR=$dir "$cmake" --install "$build" --prefix /usr "$@" >"$dir.log" 2>&1 ||
        fail "cmake --install $*: $(cat "$dir.log")"
}
compare() { # WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1 differs:
--- expected
$2
--- installed
$3"
}

tool_tree="-rwxr-xr-x usr/sbin/mcuflash
-rw-r--r-- usr/share/man/man8/mcuflash.8"
sim_tree="lrwxrwxrwx usr/bin/mcusim ../libexec/mcuflash/mcusim
-rw-r--r-- usr/libexec/mcuflash/libmcusim.so
-rwxr-xr-x usr/libexec/mcuflash/mcusim
-rwxr-xr-x usr/libexec/mcuflash/standins/gpio
-rwxr-xr-x usr/libexec/mcuflash/standins/signal-led.sh
-rwxr-xr-x usr/libexec/mcuflash/standins/ubus
-rw-r--r-- usr/share/man/man1/mcusim.1"

# The tools' modes are what install gives them, whatever the umask.
umask 022
install_into "$work/default"
compare "default install" "$tool_tree" "$(tree "$work/default")"
install_into "$work/tool" --component tool
compare "component tool" "$tool_tree" "$(tree "$work/tool")"
install_into "$work/sim" --component sim
compare "component sim" "$sim_tree" "$(tree "$work/sim")"

# The installed board, through the link, flashes the installed tool, and its
# shell runs the installed stand-ins.
install_into "$work/sim" --component tool
head -c 1000 /dev/urandom >"$work/image.bin"
"$work/sim/usr/bin/mcusim" --board 'board: qe' --shell-echo --report "$work/report.txt" \
    -- "$work/sim/usr/sbin/mcuflash" "$work/image.bin" >"$work/run.txt" 2>&1
rc=$?
[ $rc = 0 ] || fail "installed run: status $rc: $(cat "$work/run.txt" "$work/report.txt")"
grep -qx 'flash 0x51 holds image (1000 bytes)' "$work/report.txt" ||
    fail "installed run: the flash does not hold the image: $(cat "$work/report.txt")"
grep -qx 'gpio w mcu-download' "$work/run.txt" ||
    fail "installed run: the installed gpio stand-in did not run"

[ $status = 0 ] && echo "install trees: default, tool and sim as expected; installed board works"
exit $status
