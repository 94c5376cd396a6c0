#!/bin/sh
# SPDX-License-Identifier: MIT
# The man pages pass mandoc's checks at warning level.
#   man_lint.sh PAGE...
command -v mandoc >/dev/null || { echo "mandoc is missing"; exit 77; }
# -W warning: errors and warnings count, style hints do not.
mandoc -Tlint -W warning "$@" || exit 1
echo "man pages: no mandoc warning in $*"
