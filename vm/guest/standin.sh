#!/bin/sh
# SPDX-License-Identifier: MIT
# Stand-in for the device's ubus and /sbin/signal-led.sh in the virtual
# device: the call is recorded (called.sh) and succeeds.
. /usr/lib/vm/called.sh
exit 0
