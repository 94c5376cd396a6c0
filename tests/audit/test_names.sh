#!/bin/sh
# SPDX-License-Identifier: MIT
# Every test of the build tree has a name that stays the same from build to
# build, so that ctest -R selects it: words, never a parameter's bytes
# (GoogleTest names a case it has no name for after its bytes, pointers
# among them, and CMake's discovery adds what it prints of the parameter).
#   test_names.sh CTEST BUILD_DIR
set -eu
ctest=$1
build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "ctest -N listed no test in $build"; exit 1; }
# A name of words (a tree's prefix, such as asan:, among them), and what CMake adds of the parameter with no address
# or bytes in it.
word='[A-Za-z0-9_./+:-]+'
bad=$(
    printf '%s\n' "$names" | grep -Ev "^$word(  # GetParam\(\) = .*)?\$" || :
    printf '%s\n' "$names" | grep -E "  # GetParam\(\) = .*(0x[0-9a-fA-F]{6,}|byte object)" || :
)
if [ -n "$bad" ]; then
    echo "tests whose names are not words:"
    printf '%s\n' "$bad" | cut -c1-160
    exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) test names, each the same in every build"
