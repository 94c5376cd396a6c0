# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# The agent started with standard input closed (as some init systems start
# daemons): what the tool gets as its descriptor 0 at exec, where its bus
# lands, and the install.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
tool_fds_at 60 install
agent_run install closed
wait "$ACTOR_PID"
probe_result install
responder_stop
