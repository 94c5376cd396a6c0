# SPDX-License-Identifier: MIT
# The adapter is there but nobody answers: every transfer fails at once.
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x00 r1 2>"$RESULT/rdwr.err"
echo $? >"$RESULT/rdwr.status"
# The responder leaving ends the transfers in flight the same way.
responder_start TEST_DEVICE_FAULT=1:late
/usr/sbin/i2ctransfer -y 0 w1@0x50 0x00 r1 2>"$RESULT/gone.err" &
transfer=$!
sleep 0.3
responder_stop
wait $transfer
echo $? >"$RESULT/gone.status"
