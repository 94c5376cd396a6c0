# SPDX-License-Identifier: MIT
# The real tool with its host libraries, in test mode (no transfers): its
# commands reach the stand-ins with SIGPIPE and SIGHUP left alone, its log
# records reach syslogd. Test-mode reads yield 0: zero pages pass their check.
build_info 'board: qe'
dd if=/dev/zero bs=64 count=2 of=image.bin 2>/dev/null
responder_start
tool --test image.bin
