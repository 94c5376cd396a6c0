# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# The service killed (SIGKILL) mid-flash: the install fails, the tool it
# started flashes on. Once that one has ended and the service is started
# again, as a device's init restarts it, the bundle installed again succeeds.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
rauc_started
signal_at 400 KILL service.pid "$RESULT/killed.status"
agent_run killed
wait "$ACTOR_PID"
usleep 200000
tool_left "$RESULT/tool-after-kill"
tool_gone_wait 60
echo $? >"$RESULT/tool-gone"
rauc_started
agent_run retry
responder_stop
