# SPDX-License-Identifier: MIT
# shellcheck shell=sh # sourced by the guest's runner (vm/guest/scenario.sh)
# No responder holds the adapter, or it leaves while a transfer waits for it.
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x01 r1 2>"$RESULT/rdwr.err"
echo $? >"$RESULT/rdwr.status"
responder_start MCUSIM_FAULTS=read/0x01:1:late
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x01 r1 2>"$RESULT/gone.err" &
transfer=$!
sleep 0.3
responder_stop
wait $transfer
echo $? >"$RESULT/gone.status"
