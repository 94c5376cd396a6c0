# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# The agent killed mid-flash and started again at once, while the tool it
# left behind still flashes: the second tool must not share the bus with it.
# Installed once more after that one has ended, the bundle succeeds.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
agent_signal_at 400 KILL killed
agent_run killed
wait "$ACTOR_PID"
agent_run at-once
tool_gone_wait 60
echo $? >"$RESULT/tool-gone"
agent_run retry
responder_stop
