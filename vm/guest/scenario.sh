#!/bin/sh
# SPDX-License-Identifier: MIT
# One scenario, in a session of its own so that its timeout stops all of
# it: the helpers, then the scenario's run.sh sourced in a subshell, in the
# scenario's folder. RESULT and SCENARIO come from the runner.
echo $$ >/run/vm/scenario.pid
. /usr/lib/vm/helpers.sh
cd "/scenarios/$1" || exit 1
( . ./run.sh )
