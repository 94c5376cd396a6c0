# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# Ctrl-C on the terminal the agent runs in: SIGINT to its whole process
# group mid-flash. Then the bundle installed again succeeds.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
agent_signal_at 400 INT interrupted group
agent_run_own_group interrupted
wait "$ACTOR_PID"
tool_ended_with interrupted >"$RESULT/tool-after-interrupt"
agent_run retry
responder_stop
