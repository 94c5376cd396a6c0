#!/bin/sh
# SPDX-License-Identifier: MIT
# Debian's shellcheck at -S warning over every shell script of the tree: the
# files with a sh, dash, bash or busybox sh "#!" line, every *.sh, and the
# sourced files that name their shell ("# shellcheck shell=..."). Sourced
# files are followed (-x) from the tree's top.
# Exit status 77: no shellcheck (scripts/setup.sh installs it).
#   tests/packaging/shellcheck.sh SOURCE_DIR
set -eu
cd "$1"
command -v shellcheck >/dev/null || { echo "shellcheck is missing (scripts/setup.sh installs it)"; exit 77; }
. scripts/lib.sh
list=$(mktemp)
trap 'rm -f "$list"' EXIT

tree_files | tr '\0' '\n' | while IFS= read -r file; do
    [ -f "$file" ] && [ ! -L "$file" ] || continue
    case $file in
    *.sh) ;;
    *)
        head -1 "$file" | grep -Eq '^#! */([a-z/]*/)?(env +)?(sh|dash|bash|busybox +sh)( |$)' ||
            grep -q '^# shellcheck shell=' "$file" || continue
        ;;
    esac
    echo "$file"
done >"$list"

# shellcheck disable=SC2046 # paths without blanks
if ! shellcheck -x -S warning -f gcc $(cat "$list"); then
    echo "FAILED: shellcheck -S warning, $(wc -l <"$list") files"
    exit 1
fi
echo "passed: shellcheck -S warning, $(wc -l <"$list") files"
