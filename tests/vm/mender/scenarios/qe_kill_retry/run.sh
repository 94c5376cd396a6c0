# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# mender install killed (SIGKILL) mid-flash; the tool its module ran is left
# behind. Once that one has ended, the artifact installed again succeeds.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
signal_at 400 KILL "$RESULT/killed.pid" "$RESULT/killed.status"
agent_run killed
wait "$ACTOR_PID"
usleep 200000
tool_left "$RESULT/tool-after-kill"
tool_gone_wait 60
echo $? >"$RESULT/tool-gone"
agent_run retry
responder_stop
