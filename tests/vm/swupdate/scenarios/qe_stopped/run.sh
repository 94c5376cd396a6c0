# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# An init system stopping the agent: SIGTERM to its process group mid-flash.
# The tool ends with it; the bundle installed again succeeds.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
agent_signal_at 400 TERM stopped group
agent_run_own_group stopped
wait "$ACTOR_PID"
tool_ended_with stopped >"$RESULT/tool-after-stop"
agent_run retry
responder_stop
