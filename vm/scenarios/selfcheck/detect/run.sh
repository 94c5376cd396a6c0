# SPDX-License-Identifier: MIT
# i2cdetect's probes through the kernel: the responder's two addresses answer.
responder_start
/usr/sbin/i2cdetect -y 0 >"$RESULT/detect"
sed -n 's/^[0-7]0://p' "$RESULT/detect" | tr -s ' ' '\n' | grep -E '^[0-9a-f]{2}$' | xargs >"$RESULT/detect.found"
