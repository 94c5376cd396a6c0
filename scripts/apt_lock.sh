#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command that reads apt's package lists (shared), or one that gives
# apt a source of its own for a while (exclusive: autopkgtest's null server),
# so that no reader meets a source whose lists are not there yet or any more.
# The stages of scripts/test.sh run at once; the lock is this file.
#   scripts/apt_lock.sh shared|exclusive COMMAND...
set -eu
mode=$1
shift
exec flock "--$mode" "$0" "$@"
