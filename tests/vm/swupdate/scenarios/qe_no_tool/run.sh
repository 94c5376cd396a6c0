# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# A device without the tool (replace-tool, not executable, in its place):
# the handler's preinst fails the install before any image is written.
. ./agent.sh
build_info "board: qe"
rm -f /tmp/mcu-image.bin
# shellcheck disable=SC2046 # NAME=VALUE words
responder_start MCUSIM_RESPONDER_IMAGE=image.bin $(cat mcu.settings)
agent_run install
if [ -e /tmp/mcu-image.bin ]; then echo written >"$RESULT/image-file"; else echo none >"$RESULT/image-file"; fi
responder_stop
