#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The virtual device's scenarios seen by three observers: the kernel's own
i2c trace events, the responder's wire log and the responder's logic trace
(decoded by sigrok's i2c decoder) must agree message by message; and the
kernel trace and the logic trace of the full flashes, held against the
simulated board by mcusim --compare, agree.
    kernel_trace.py VM_WORK_DIR MCUSIM MCUFLASH
VM_WORK_DIR holds the scenarios and results of the vm_scenarios test."""
import os
import subprocess
import sys

import wirelog

work, mcusim, mcuflash = sys.argv[1:4]
results, scenarios = os.path.join(work, "results"), os.path.join(work, "scenarios")
# Transfers the kernel made before the scenario's wire log started.
BEFORE_THE_LOG = {"xo_address_in_use": "at24's own probe of 0x50"}
FULL_FLASHES = ["qe_flash", "xo_flash"]

failures, checked = 0, 0


def check(name, ok, detail):
    global failures
    if not ok:
        print("FAIL %s: %s" % (name, detail))
        failures += 1


def read(path):
    with open(path) as f:
        return f.read()


for name in sorted(os.listdir(results)):
    r = os.path.join(results, name)
    if not os.path.exists(os.path.join(r, "wire")):
        continue
    failed_before = failures
    wire = wirelog.expected_messages(read(os.path.join(r, "wire")))
    kernel_text = read(os.path.join(r, "kernel-trace"))
    kernel = wirelog.messages_of(wirelog.kernel_transactions(kernel_text))
    check(name, "LOST EVENTS" not in kernel_text, "the kernel's trace buffer overflowed")
    if name in BEFORE_THE_LOG:
        skipped = len(kernel) - len(wire)
        check(name, skipped > 0 and all(m.startswith(("w@0x50", "r@0x50")) for m in kernel[:skipped]),
              "expected %s first, kernel saw %s" % (BEFORE_THE_LOG[name], kernel[:max(skipped, 2)]))
        kernel = kernel[skipped:]
    diff = wirelog.first_difference(wire, kernel)
    check(name, diff is None, "kernel trace, message %s: wire log %r, kernel %r" % diff if diff else "")
    if wire:
        vcd = os.path.join(r, "trace.vcd")
        try:
            logic = wirelog.sigrok_messages(vcd)
            if name in BEFORE_THE_LOG:
                logic = logic[len(logic) - len(wire):]
            diff = wirelog.first_difference(wire, logic)
            check(name, diff is None, "trace.vcd, message %s: wire log %r, sigrok %r" % diff if diff else "")
        except (RuntimeError, FileNotFoundError) as e:
            check(name, False, str(e))
    checked += 1
    if failures == failed_before:
        print("ok   %s: %d messages, the same in the kernel's trace and the logic trace" % (name, len(wire)))

for name in FULL_FLASHES:
    s = os.path.join(scenarios, name)
    board = read(os.path.join(s, "build_info"))
    for capture in ("kernel-trace", "trace.vcd"):
        path = os.path.join(results, name, capture)
        run = subprocess.run([mcusim, "--board", board, "--compare", path, "--", mcuflash,
                              os.path.join(s, "image.bin")], capture_output=True, text=True)
        verdict = run.stderr.strip().splitlines()[-1] if run.stderr.strip() else ""
        check(name, run.returncode == 0 and " agrees: " in verdict, "--compare %s: status %d: %s" %
              (capture, run.returncode, verdict))
        print("%s %s --compare %s: %s" % ("ok  " if run.returncode == 0 else "FAIL", name, capture, verdict))

check("scenarios", checked >= 20, "only %d scenarios with a wire log" % checked)
sys.exit(1 if failures else 0)
