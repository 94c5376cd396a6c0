# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# What the agent hands the tool at exec (the probe in front of it): stdin a
# file, to see whether it is passed on; descriptors, ids, signal masks.
. ./agent.sh
build_info "board: qe"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
echo "the agent's stdin" >stdin.txt
agent_run install stdin.txt
probe_result install
responder_stop
