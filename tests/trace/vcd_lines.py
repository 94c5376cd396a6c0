#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The logic trace's wires as sigrok-cli reads them: each is selected by
its own name (-C), and sigrok's timing decoder measures every reset pulse
at the width a control-line command takes (sim/trace/trace_log.h), with as many
pulses as the family's sequence gives.
    vcd_lines.py MCUSIM MCUFLASH"""
import subprocess
import sys

import wirelog

mcusim, mcuflash = sys.argv[1:3]
WIRES = ["SCL", "SDA", "mcu_download", "mcu_watchdog", "mcu_reset"]
PULSE = "10.000 ms"  # LINE_COMMAND_US
CASES = [
    # name, board, image, reset pulses (enter and leave sequences; xo's closing steps)
    ("qe", "qe", bytes(range(150)), 2),
    ("xo", "xo", bytes([1, 2, 0, 0x20, 0xC5]) + bytes(120), 1),
]

failures = 0
with wirelog.scratch() as work:
    for name, board, data, pulses in CASES:
        image = "%s/%s.bin" % (work, name)
        with open(image, "wb") as f:
            f.write(data)
        _, _, vcd = wirelog.mcusim_run(mcusim, ["--board", "board: " + board], mcuflash, image, work, name)
        names = [line.split()[4] for line in open(vcd) if line.startswith("$var ")]
        run = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-C", ",".join(WIRES),
                              "-P", "timing:data=mcu_reset", "-A", "timing=time"], capture_output=True, text=True)
        # The time between edges, from the first rise: high, low, high, ...
        times = [line.split(": ", 1)[1].split("(")[0].strip() for line in run.stdout.splitlines()]
        highs = times[0::2]
        ok = (names == WIRES and run.returncode == 0 and not run.stderr and
              highs == [PULSE] * pulses and len(times) == 2 * pulses - 1)
        print("%s %s: wires %s; sigrok-cli status %d%s; reset high for %s" %
              ("ok  " if ok else "FAIL", name, ",".join(names), run.returncode,
               ", " + run.stderr.strip() if run.stderr else "", ", ".join(highs) or "never"))
        failures += not ok
sys.exit(1 if failures else 0)
