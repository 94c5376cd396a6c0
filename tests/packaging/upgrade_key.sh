#!/bin/sh
# SPDX-License-Identifier: MIT
# Configure refuses an upgrade key that is not four byte values, with one
# message naming the setting and the form it takes, and writes no build
# files; a key in that form, however spaced, reaches the generated header.
#   upgrade_key.sh CMAKE SOURCE_DIR WORK_DIR
set -u
# shellcheck source=tests/packaging/configure_refusal.sh
. "$(dirname "$0")/configure_refusal.sh"
n=0
# key | configure succeeds
while IFS='|' read -r key ok; do
    key=$(echo $key)
    [ -n "$key" ] || continue
    [ "$key" = '(empty)' ] && key=
    n=$((n + 1))
    build=$work/$n
    "$cmake" -S "$source" -B "$build" -DMCUFLASH_TOOL_ONLY=ON -DMCUFLASH_UPGRADE_KEY="$key" >"$work/$n.txt" 2>&1
    rc=$?
    if [ "$(echo $ok)" = yes ]; then
        [ $rc = 0 ] || fail "'$key': configure failed: $(configure_text "$work/$n.txt")"
        grep -qxF "#define MCU_UPGRADE_KEY_BYTES $key" "$build/generated/build_config.h" ||
            fail "'$key': not in the generated header"
        continue
    fi
    configure_refused "'$key'" "$work/$n.txt" "$build" $rc "MCUFLASH_UPGRADE_KEY is \"$key\"" \
        "four byte values (0x00 to 0xFF) separated by commas" '-DMCUFLASH_UPGRADE_KEY="0xA5, 0x5A, 0x96, 0x69"'
done <<'TABLE'
0x01, 0x02                   | no
A5 5A 96 69                  | no
0xA5 0x5A 0x96 0x69          | no
0xA5, 0x5A, 0x96, 0x69, 0x00 | no
0x100, 0x5A, 0x96, 0x69      | no
0xA5, 0x5A, 0x96, 0x6G       | no
0xA5, 0x5A, 0x96,            | no
(empty)                      | no
0xa5,0x5a,0x96,0x69          | yes
0x1, 0x02, 0X96, 0xFF        | yes
TABLE
[ $status = 0 ] && echo "upgrade key check: $n keys, each refused or taken as it should be"
exit $status
