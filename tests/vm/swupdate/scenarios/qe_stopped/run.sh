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
if tool_gone_wait 3; then echo gone >"$RESULT/tool-after-stop"; else echo left >"$RESULT/tool-after-stop"; fi
tool_gone_wait 60
agent_run retry
responder_stop
