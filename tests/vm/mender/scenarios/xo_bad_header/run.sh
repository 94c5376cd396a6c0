# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# An xo image with a wrong header: refused before the MCU or a line is
# touched, and the install fails.
. ./agent.sh
build_info "board: xo"
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
agent_run install
responder_stop
