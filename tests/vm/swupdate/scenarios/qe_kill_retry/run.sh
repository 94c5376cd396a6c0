# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# The agent killed (SIGKILL) mid-flash; the tool it started is left behind.
# Once that one has ended, the bundle installed again succeeds.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
agent_signal_at 400 KILL killed
agent_run killed
wait "$ACTOR_PID"
usleep 200000
if pidof mcuflash >/dev/null; then echo left >"$RESULT/tool-after-kill"; else echo gone >"$RESULT/tool-after-kill"; fi
tool_gone_wait 60
echo $? >"$RESULT/tool-gone"
agent_run retry
responder_stop
